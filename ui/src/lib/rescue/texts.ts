// What the rescue panel says: its fixed texts, the messages of its actions and the numbered steps.
import { PHOTOS_PATH } from '../paths';
import { PHOTOS_LIBRARY_ADDRESS } from '../transfer/texts';

/** Where the companion extension is downloaded from; a setting of this build. */
export const EXTENSION_DOWNLOAD_ADDRESS = 'https://quorvel.halvane.com/photos-extension.zip';
/** The extensions page of the browser the steps name first, and of the second one. */
export const EXTENSIONS_PAGE = 'chrome://extensions';
export const SECOND_EXTENSIONS_PAGE = 'edge://extensions';

export const TITLE = 'Google Photos rescue';
export const START_HINT =
  'Opens a listener on 127.0.0.1 only, so the companion extension can talk to this app. Nothing on your network can reach it.';
export const EMPTY_TABLE =
  'No inventory yet. Follow the numbered steps above: the table fills in once the extension scans your library.';
export const FOOTER =
  'Order is enforced: an item is only deletable after its download verifies here. ↑↓ move · Space approves · Esc closes';
export const STARTING = 'Starting...';
/** What the main window flashes once a panel shows the photos folder from here. */
export const SHOWING_PHOTOS = 'Showing your Photos library.';
/** Any failure to put the token on the clipboard; the web view's own errors say nothing useful. */
export const CLIPBOARD_REFUSED = 'The clipboard refused the data';

export const runningText = (port: number) => `Bridge running on 127.0.0.1:${port}`;
export const listeningText = (port: number) => `Listening on 127.0.0.1:${port}. Paste the token into the extension.`;
export const autostartText = (on: boolean) =>
  on ? 'The bridge will start with the app.' : 'The bridge will not start automatically; you will start it here.';
export const approvedText = (count: number) => `Approved ${count} verified item${count === 1 ? '' : 's'} for deletion.`;
export const approveAllLabel = (count: number) => `Approve ${count} verified for deletion`;
/** Downloads that failed their check (or could not be fetched), what that means and what to do; `end`
 *  closes the sentence. */
export const notVerifiedText = (count: number, end = '.') =>
  count === 1
    ? `1 download did not verify, so its original stays at Google. Select it in ${PHOTOS_PATH} and press F5 or F6 to fetch it again${end}`
    : `${count} downloads did not verify, so their originals stay at Google. Select them in ${PHOTOS_PATH} and press F5 or F6 to fetch them again${end}`;

/** The port warning around its port, which is drawn apart in bold monospace. */
export const PORT_WARNING = {
  before: 'The usual ports were busy, so the extension cannot find this app on its own. Enter port',
  after: 'in the extension alongside the token.',
} as const;

/** One piece of a step; bold and monospaced pieces are drawn apart from the plain text. */
export interface StepPiece {
  text: string;
  style?: 'bold' | 'mono';
}

const bold = (text: string): StepPiece => ({ text, style: 'bold' });
const plain = (text: string): StepPiece => ({ text });

export const STEPS: readonly (readonly StepPiece[])[] = [
  [
    plain('Load the extension once: download'),
    bold(EXTENSION_DOWNLOAD_ADDRESS),
    plain('and unzip it, then open'),
    bold(EXTENSIONS_PAGE),
    plain(`(or ${SECOND_EXTENSIONS_PAGE})`),
    plain(', turn on Developer mode, choose Load unpacked, and pick the unzipped folder.'),
  ],
  [
    plain('Open'),
    bold(PHOTOS_LIBRARY_ADDRESS),
    plain(", click the extension's icon, paste the token above, and press"),
    bold('Pair'),
    plain(', then'),
    bold('Scan library'),
    plain(
      ". You only do this once: the pairing survives restarts for 90 days, and the extension finds the app's port by itself.",
    ),
  ],
  [
    plain('Point a panel at'),
    { text: PHOTOS_PATH, style: 'mono' },
    plain('(button below, or type it in a path bar) and the other panel at your disk or USB key.'),
  ],
  [
    plain('Select what you want and press'),
    bold('F5'),
    plain('to copy, or'),
    bold('F6'),
    plain(
      'to copy and then remove it from Google. Nothing is fetched until you ask, so your library never has to fit on the disk.',
    ),
  ],
  [plain('The extension works through your queue; each item is verified here before an F6 original is ever trashed.')],
  [
    plain(
      'That is the finish line: Google does not count trashed items against your storage, so the space is already back. Leave them in the trash and you keep at least 30 days to change your mind, at no cost.',
    ),
  ],
];

/** The text before each piece: one space, none at the start or before a comma or a full stop. */
export function gapBefore(pieces: readonly StepPiece[], index: number): string {
  if (index === 0) return '';
  return /^[,.]/.test(pieces[index].text) ? '' : ' ';
}
