import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { preferences } from '../preferences.svelte';
import { openKnownIssues, problemReportUrl, reportProblem, systemFacts, type ProblemReport, type SystemFacts } from './support';

beforeEach(() => {
  localStorage.clear();
  preferences.loadPreferences();
});

afterEach(() => vi.unstubAllEnvs());

const report: ProblemReport = {
  mail: 'help@example.org',
  version: '0.9.22',
  system: { platform: 'Linux', version: '', arch: 'x86_64' },
  themeName: 'Early Gold',
  flash: '',
};

function parts(url: string) {
  const match = /^mailto:([^?]*)\?subject=([^&]*)&body=([^&]*)$/.exec(url);
  if (!match) throw new Error(`not a report link: ${url}`);
  return { to: match[1], subject: match[2], body: match[3] };
}

test('the report link carries the subject and the body lines, percent-encoded', () => {
  const link = parts(problemReportUrl(report));
  expect({ ...link, subject: decodeURIComponent(link.subject), body: decodeURIComponent(link.body).split('\n') }).toEqual({
    to: 'help@example.org',
    subject: 'Quorvel 0.9.22: problem report',
    body: [
      'What happened:',
      '',
      '',
      'What you expected instead:',
      '',
      '',
      '----',
      'Version: 0.9.22',
      'System: Linux x86_64',
      'Theme: Early Gold',
      'Last status line: (none)',
    ],
  });
});

test('the exact link: spaces, line feeds and colons are encoded', () => {
  expect(problemReportUrl({ ...report, flash: 'Refreshed' })).toBe(
    'mailto:help@example.org?subject=Quorvel%200.9.22%3A%20problem%20report&body=' +
      'What%20happened%3A%0A%0A%0AWhat%20you%20expected%20instead%3A%0A%0A%0A----%0A' +
      'Version%3A%200.9.22%0ASystem%3A%20Linux%20x86_64%0ATheme%3A%20Early%20Gold%0ALast%20status%20line%3A%20Refreshed',
  );
});

test("a status line with link syntax cannot break out of the body; - _ . ! ~ * ' ( ) stay as they are", () => {
  const flash = "a&b=c?d#e/f+g%h \u201Cq\u201D \u2026 -_.!~*'()";
  const link = parts(problemReportUrl({ ...report, flash }));
  expect({
    lastLine: decodeURIComponent(link.body).split('\n').at(-1),
    tail: link.body.slice(link.body.lastIndexOf('%20') + 3),
    unsafeLeft: /[&=?#/+ ]/.test(link.body),
  }).toEqual({ lastLine: `Last status line: ${flash}`, tail: "-_.!~*'()", unsafeLeft: false });
});

test('an unknown system word leaves no gap in the System line', () => {
  const system: SystemFacts = { platform: 'Linux', version: '6.1', arch: 'aarch64' };
  const lines = (facts: SystemFacts) =>
    decodeURIComponent(parts(problemReportUrl({ ...report, system: facts })).body).split('\n')[8];
  expect([lines(system), lines({ platform: '', version: '', arch: '' })]).toEqual(['System: Linux 6.1 aarch64', 'System: ']);
});

const facts: { platform: string; facts: SystemFacts }[] = [
  { platform: 'Linux x86_64', facts: { platform: 'Linux', version: '', arch: 'x86_64' } },
  { platform: 'Linux aarch64', facts: { platform: 'Linux', version: '', arch: 'aarch64' } },
  { platform: 'Linux', facts: { platform: 'Linux', version: '', arch: '' } },
  { platform: '', facts: { platform: '', version: '', arch: '' } },
];

for (const { platform, facts: expected } of facts) {
  test(`the web view's platform "${platform}"`, () => {
    expect(systemFacts(platform)).toEqual(expected);
  });
}

test('a build without a support address opens nothing', () => {
  vi.stubEnv('VITE_SUPPORT_MAIL', '');
  const open = vi.fn(() => Promise.resolve(null));
  reportProblem('0.9.22', '', open);
  expect(open).not.toHaveBeenCalled();
});

test('the report names the version, the current theme and the status line, and a failure to open is dropped', async () => {
  vi.stubEnv('VITE_SUPPORT_MAIL', 'help@example.org');
  preferences.setPreference('theme', 'chartroom');
  const open = vi.fn((url: string) => Promise.reject(new Error(`no mail program for ${url.slice(0, 6)}`)));
  reportProblem('1.0.0', 'Refreshed', open);
  await Promise.resolve();
  const body = decodeURIComponent(parts(open.mock.calls[0][0]).body).split('\n');
  expect({ to: parts(open.mock.calls[0][0]).to, tail: body.slice(7, 8).concat(body.slice(9)) }).toEqual({
    to: 'help@example.org',
    tail: ['Version: 1.0.0', 'Theme: Chartroom', 'Last status line: Refreshed'],
  });
});

test('the known-issues page opens only where the build names one', () => {
  const open = vi.fn(() => Promise.resolve(null));
  vi.stubEnv('VITE_KNOWN_ISSUES_URL', '');
  openKnownIssues(open);
  vi.stubEnv('VITE_KNOWN_ISSUES_URL', 'https://example.org/issues');
  openKnownIssues(open);
  expect(open.mock.calls).toEqual([['https://example.org/issues']]);
});
