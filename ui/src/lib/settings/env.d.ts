// Build settings handed to the page by the build; each is empty when the build sets none.
interface ImportMetaEnv {
  /** Mail address that problem reports are written to. */
  readonly VITE_SUPPORT_MAIL?: string;
  /** Address of the known-issues web page. */
  readonly VITE_KNOWN_ISSUES_URL?: string;
}
