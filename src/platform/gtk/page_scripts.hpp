// Scripts the shell puts into the page: the command channel's two halves and the PDF viewer's settings.
#pragma once

namespace qv::gtk {

// The script world that alone holds the command handler. Frames never run in it, and of the top
// frame only our own relay does.
inline constexpr const char* kCommandWorld = "quorvel-commands";

// Runs in the command world of the top frame: takes calls the page posts on its document and answers
// them there.
extern const char* const kRelayScript;
// Runs in the page's own world of the top frame: `window.webkit.messageHandlers.invoke.postMessage`,
// sending each call to the relay as one JSON text.
extern const char* const kPageBridgeScript;
// Runs in the built-in PDF viewer's frames: no script of a PDF document ever runs.
extern const char* const kPdfViewerScript;
// The frames the PDF viewer script is for.
extern const char* const kPdfViewerFrames[];

} // namespace qv::gtk
