// Steps that every remote panel test takes in the left panel: the rows, F3 on a file, F7 for a folder.
import { keys, sleep, type } from './driver.mjs';

export const leftRows = (s) =>
  s.execute(`return [...document.querySelectorAll('.panel[data-side="left"] .row')].map((row) => row.title);`);

// Types the start of the file's name, opens it with F3 and answers the text shown, viewer closed again.
export async function previewText(s, start, name) {
  type(start);
  await s.waitFor(`return document.querySelector('.panel[data-side="left"] .row.cursor')?.title === arguments[0];`, [
    name,
  ]);
  await sleep(700);
  keys('F3');
  await s.waitFor(`return document.querySelector('pre.text')?.textContent.length > 0;`);
  const text = await s.execute(`return document.querySelector('pre.text').textContent;`);
  keys('Escape');
  await s.waitFor(`return document.querySelector('.mode') === null;`);
  return text;
}

// Makes a folder with F7 and waits for its row.
export async function makeFolder(s, name) {
  keys('F7');
  await s.waitFor(`return document.querySelector('.modal .title')?.textContent === 'New folder';`);
  type(name);
  keys('Return');
  await s.waitFor(`return document.querySelector('.modal') === null;`);
  await s.waitFor(
    `return [...document.querySelectorAll('.panel[data-side="left"] .row')].some((r) => r.title === arguments[0]);`,
    [name],
  );
}
