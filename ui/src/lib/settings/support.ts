// The problem report mail and the known-issues page, both at addresses this build was given.
import { openUrl } from '../client';
import { preferences } from '../preferences.svelte';
import { themeById } from '../themes';

/** The support mail address of this build; empty when it has none, and then no report is offered. */
export const supportMail = (): string => (import.meta.env.VITE_SUPPORT_MAIL ?? '').trim();

/** The known-issues page of this build; empty when it has none, and then no link is offered. */
export const knownIssuesUrl = (): string => (import.meta.env.VITE_KNOWN_ISSUES_URL ?? '').trim();

export interface SystemFacts {
  platform: string;
  version: string;
  arch: string;
}

/** The system as the web view describes it ("Linux x86_64"); it does not tell the version. */
export function systemFacts(platform: string = navigator.platform): SystemFacts {
  const words = platform.trim().split(/\s+/).filter((word) => word !== '');
  if (words.length < 2) return { platform: words[0] ?? '', version: '', arch: '' };
  return { platform: words.slice(0, -1).join(' '), version: '', arch: words[words.length - 1] };
}

export interface ProblemReport {
  mail: string;
  version: string;
  system: SystemFacts;
  themeName: string;
  flash: string;
}

export function problemReportUrl({ mail, version, system, themeName, flash }: ProblemReport): string {
  const subject = `Quorvel ${version}: problem report`;
  const systemWords = [system.platform, system.version, system.arch].filter((word) => word !== '');
  const body = [
    'What happened:',
    '',
    '',
    'What you expected instead:',
    '',
    '',
    '----',
    `Version: ${version}`,
    `System: ${systemWords.join(' ')}`,
    `Theme: ${themeName}`,
    `Last status line: ${flash === '' ? '(none)' : flash}`,
  ].join('\n');
  // encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ) as they are.
  return `mailto:${mail}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** Opens a mail to support about the running program; does nothing in a build without an address. */
export function reportProblem(version: string, flash: string, open: (url: string) => Promise<unknown> = openUrl): void {
  const mail = supportMail();
  if (mail === '') return;
  const url = problemReportUrl({
    mail,
    version,
    system: systemFacts(),
    themeName: themeById(preferences.theme).name,
    flash,
  });
  open(url).catch(() => {});
}

export function openKnownIssues(open: (url: string) => Promise<unknown> = openUrl): void {
  const url = knownIssuesUrl();
  if (url === '') return;
  open(url).catch(() => {});
}
