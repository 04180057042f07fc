import { describe, expect, test } from 'vitest';
import { openModalLayer, resolveEnter, type EnterContext } from './modalStack';

const on = (tag: string, attributes: Record<string, string> = {}) => {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  return element;
};

describe('resolveEnter', () => {
  const base: EnterContext = { key: 'Enter', target: on('div'), topmost: true, hasDefault: true };
  const cases: { name: string; context: EnterContext; expected: ReturnType<typeof resolveEnter> }[] = [
    { name: 'Enter on the dialog body', context: base, expected: { kind: 'default' } },
    { name: 'Enter on the document body', context: { ...base, target: document.body }, expected: { kind: 'default' } },
    { name: 'Enter on a select', context: { ...base, target: on('select') }, expected: { kind: 'default' } },
    { name: 'Enter with no target', context: { ...base, target: null }, expected: { kind: 'default' } },
    { name: 'Enter in a text field', context: { ...base, target: on('input') }, expected: { kind: 'none' } },
    { name: 'Enter on a check box', context: { ...base, target: on('input', { type: 'checkbox' }) }, expected: { kind: 'none' } },
    { name: 'Enter in a text area', context: { ...base, target: on('textarea') }, expected: { kind: 'none' } },
    { name: 'Enter on a button', context: { ...base, target: on('button') }, expected: { kind: 'none' } },
    { name: 'another key', context: { ...base, key: 'Escape' }, expected: { kind: 'none' } },
    { name: 'Enter while composing text', context: { ...base, isComposing: true }, expected: { kind: 'none' } },
    { name: 'a dialog under another one', context: { ...base, topmost: false }, expected: { kind: 'none' } },
    { name: 'a dialog without a default action', context: { ...base, hasDefault: false }, expected: { kind: 'none' } },
  ];
  for (const { name, context, expected } of cases) {
    test(name, () => expect(resolveEnter(context)).toEqual(expected));
  }
});

test('the last open layer is on top, and closing any layer uncovers the right one', () => {
  const first = openModalLayer();
  const second = openModalLayer();
  const third = openModalLayer();
  const tops = () => [first, second, third].map((layer) => layer.isTopmost());
  const seen = [tops()];
  second.close();
  seen.push(tops());
  third.close();
  seen.push(tops());
  first.close();
  seen.push(tops());
  expect(seen).toEqual([
    [false, false, true],
    [false, false, true],
    [true, false, false],
    [false, false, false],
  ]);
});
