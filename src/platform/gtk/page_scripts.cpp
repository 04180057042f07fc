// The texts of the scripts the shell injects; see page_scripts.hpp for where each runs.
#include "platform/gtk/page_scripts.hpp"

namespace qv::gtk {

// NOTE: both halves meet only through events on the top frame's document, which no other frame can
// reach: the viewer's frames are of another origin or sandboxed. Details travel as JSON texts, the one
// kind of value that crosses between script worlds unchanged.
const char* const kRelayScript = R"js((() => {
  const handler = window.webkit.messageHandlers.invoke;
  const answer = (id, outcome) =>
    document.dispatchEvent(new CustomEvent('qv-answer', {detail: JSON.stringify({id, ...outcome})}));
  document.addEventListener('qv-call', (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    handler.postMessage(String(call.text)).then(
      (value) => answer(call.id, {value: value === undefined ? null : value}),
      (error) => answer(call.id, {error: String(error && error.message !== undefined ? error.message : error)}));
  });
})();)js";

const char* const kPageBridgeScript = R"js((() => {
  const pending = new Map();
  let last = 0;
  document.addEventListener('qv-answer', (event) => {
    const answer = JSON.parse(event.detail);
    const call = pending.get(answer.id);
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
