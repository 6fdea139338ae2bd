import { describe, expect, it } from 'vitest';
import { lineAfterKey } from './listKeys';

describe('keyboard moves in a list', () => {
  it.each([
    ['ArrowDown', 3, 4],
    ['ArrowDown', 9, 9],
    ['ArrowUp', 0, 0],
    ['PageDown', 3, 7],
    ['PageDown', 8, 9],
    ['PageUp', 3, 0],
    ['Home', 5, 0],
    ['End', 5, 9],
    ['Enter', 5, null],
  ] as const)('%s from line %i of 10 goes to %s', (key, from, want) => {
    expect(lineAfterKey(key, from, 10, 4)).toBe(want);
  });
});
