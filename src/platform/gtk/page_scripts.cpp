// The texts of the scripts the shell injects; see page_scripts.hpp for where each runs.
#include "platform/gtk/page_scripts.hpp"

namespace qv::gtk {

// NOTE: both halves meet only through events on the top frame's document, which no other frame can
// reach: the viewer's frames are of another origin or sandboxed. Details travel as texts, the one kind
// of value that crosses between script worlds unchanged. An answer is the JSON text
// {"id": call, "value": answer} or {"id": call, "error": text}, except an answer the shell carried as
// one text (a large JSON answer, or bytes as base64): its call's number and a mark of its kind ("17J",
// "17B") go first, and the text itself follows at once in an event of its own, as it came. Escaping
// tens of megabytes into one more JSON text and reading them back out of it took longer than the rest
// of the page's side together, and even joining the mark to the text cost a copy of it. The largest
// texts are not in the reply at all: it names them, and the relay fetches them from the program's own
// scheme first.
const char* const kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.invoke;
  const answer = (detail) => document.dispatchEvent(new CustomEvent('qv-answer', {detail}));
  const fail = (id, text) => answer(JSON.stringify({id, error: text}));
  const marks = {$qvJson: 'J', $qvBytes: 'B', $qvJsonAt: 'J', $qvBytesAt: 'B'};
  const carried = (value) => {
    if (value === null || typeof value !== 'object')
      return undefined;
    const keys = Object.keys(value);
    if (keys.length !== 1 || !Object.hasOwn(marks, keys[0]) || typeof value[keys[0]] !== 'string')
      return undefined;
    return keys[0];
  };
  const pass = (id, mark, text) => {
    answer(id + mark);
    document.dispatchEvent(new CustomEvent('qv-answer-text', {detail: text}));
  };
  // NOTE: read piece by piece as it comes, the text is decoded while the rest is still on its way:
  // 100 MB took half the time of waiting for the whole body.
  const fetched = async (name) => {
    const response = await fetch('/.answer/' + encodeURIComponent(name), {cache: 'no-store'});
    if (!response.ok)
      throw new Error(response.statusText);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    for (;;) {
      const {done, value} = await reader.read();
      if (done)
        break;
      parts.push(decoder.decode(value, {stream: true}));
    }
    parts.push(decoder.decode());
    return parts.join('');
  };
  const settle = (id, value) => {
    const key = carried(value);
    if (key === undefined)
      return answer(JSON.stringify({id, value: value === undefined ? null : value}));
    if (!key.endsWith('At'))
      return pass(id, marks[key], value[key]);
    fetched(value[key]).then((text) => pass(id, marks[key], text),
      (error) => fail(id, 'The answer could not be passed to the page: ' + String(error && error.message)));
  };
  document.addEventListener('qv-call', (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!Number.isSafeInteger(call.id) || call.id < 0)
      return;
    handler.postMessage(String(call.text)).then(
      (value) => settle(call.id, value),
      (error) => fail(call.id, String(error && error.message !== undefined ? error.message : error)));
  });
})();)js";

const char* const kPageBridgeScript = R"js((() => {
  const pending = new Map();
  let last = 0;
  const keys = {J: '$qvJson', B: '$qvBytes'};
  // The call whose text the next 'qv-answer-text' is, and under which key it goes.
  let heading;
  const take = (id) => {
    const call = pending.get(id);
    pending.delete(id);
    return call;
  };
  document.addEventListener('qv-answer', (event) => {
    heading = undefined;
    if (typeof event.detail !== 'string')
      return;
    const head = /^(\d{1,16})([JB])$/.exec(event.detail);
    if (head) {
      heading = {id: Number(head[1]), key: keys[head[2]]};
      return;
    }
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch {
      return;
    }
    const call = answer && take(answer.id);
    if (!call)
      return;
    if ('error' in answer)
      call.reject(new Error(answer.error));
    else
      call.resolve(answer.value);
  });
  document.addEventListener('qv-answer-text', (event) => {
    const head = heading;
    heading = undefined;
    const call = head && typeof event.detail === 'string' && take(head.id);
    if (call)
      call.resolve({[head.key]: event.detail});
  });
  const encode = (message) => {
    const args = message == null ? undefined : message.args;
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const cmd = message == null ? undefined : message.cmd;
    return JSON.stringify(bytes ? {cmd, bytes: true} : {cmd, args});
  };
  const invoke = Object.freeze({
    postMessage(message) {
      let text;
      try {
        text = encode(message);
      } catch (error) {
        return Promise.reject(new Error('The call cannot be sent: ' + error.message));
      }
      const id = ++last;
      return new Promise((resolve, reject) => {
        pending.set(id, {resolve, reject});
        document.dispatchEvent(new CustomEvent('qv-call', {detail: JSON.stringify({id, text})}));
      });
    },
  });
  Object.defineProperty(window, 'webkit', {value: Object.freeze({messageHandlers: Object.freeze({invoke})})});
})();)js";

// NOTE: the viewer publishes its options object as it starts; taking it at that moment sets the options
// before any document opens. Preferences are turned off too, or stored ones would win.
const char* const kPdfViewerScript = R"js((() => {
  Object.defineProperty(window, 'PDFViewerApplicationOptions', {
    configurable: true,
    get() { return undefined; },
    set(options) {
      options.set('disablePreferences', true);
      options.set('enableScripting', false);
      Object.defineProperty(window, 'PDFViewerApplicationOptions', {value: options, writable: true, configurable: true});
    },
  });
})();)js";

const char* const kPdfViewerFrames[] = {"webkit-pdfjs-viewer://*/*", nullptr};

} // namespace qv::gtk
