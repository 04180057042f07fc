// The texts of the scripts the shell injects; see page_scripts.hpp for where each runs.
#include "platform/gtk/page_scripts.hpp"

namespace qv::gtk {

// NOTE: both halves meet only through events on the top frame's document, which no other frame can
// reach: the viewer's frames are of another origin or sandboxed. Details travel as texts, the one kind
// of value that crosses between script worlds unchanged. An answer is the JSON text
// {"id": call, "value": answer} or {"id": call, "error": text}, except an answer the shell carried as
// one text (a large JSON answer, or bytes as base64): that text goes on as it came, after the call's
// number and a mark of its kind ("17J{...}", "17BAP8..."), as escaping tens of megabytes into one more
// JSON text and reading them back out of it took longer than the rest of the page's side together.
const char* const kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.invoke;
  const answer = (detail) => document.dispatchEvent(new CustomEvent('qv-answer', {detail}));
  const marks = {$qvJson: 'J', $qvBytes: 'B'};
  const carried = (id, value) => {
    if (value === null || typeof value !== 'object')
      return undefined;
    const keys = Object.keys(value);
    if (keys.length !== 1 || !Object.hasOwn(marks, keys[0]) || typeof value[keys[0]] !== 'string')
      return undefined;
    return id + marks[keys[0]] + value[keys[0]];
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
      (value) => answer(carried(call.id, value) ?? JSON.stringify({id: call.id, value: value === undefined ? null : value})),
      (error) => answer(JSON.stringify({id: call.id, error: String(error && error.message !== undefined ? error.message : error)})));
  });
})();)js";

const char* const kPageBridgeScript = R"js((() => {
  const pending = new Map();
  let last = 0;
  const kinds = {J: '$qvJson', B: '$qvBytes'};
  // The call's number and the answer, from either form the relay sends.
  const read = (detail) => {
    if (typeof detail !== 'string')
      return undefined;
    if (detail.startsWith('{')) {
      try {
        return JSON.parse(detail);
      } catch {
        return undefined;
      }
    }
    const head = /^(\d{1,16})([JB])/.exec(detail.slice(0, 18));
    if (!head)
      return undefined;
    return {id: Number(head[1]), value: {[kinds[head[2]]]: detail.slice(head[0].length)}};
  };
  document.addEventListener('qv-answer', (event) => {
    const answer = read(event.detail);
    const call = answer && pending.get(answer.id);
    if (!call)
      return;
    pending.delete(answer.id);
    if ('error' in answer)
      call.reject(new Error(answer.error));
    else
      call.resolve(answer.value);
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
