import { describe, expect, it } from 'vitest';
import { applyOutcome, canApply, canToggle, toggleOutcome } from './rules';

describe('apply outcome', () => {
  it.each([
    ['no data', undefined, false, { kind: 'pageError', text: 'setPathGenericError' }],
    ['a failure beside data', { path: '/x', error: null }, true, { kind: 'pageError', text: 'setPathGenericError' }],
    ['a failure beside NOT_EXIST', { path: null, error: 'NOT_EXIST' }, true, { kind: 'pageError', text: 'setPathGenericError' }],
    ['NOT_EXIST', { path: null, error: 'NOT_EXIST' }, false, { kind: 'fieldError', text: 'setPathNotExistError' }],
    ['NOT_FOLDER', { path: null, error: 'NOT_FOLDER' }, false, { kind: 'fieldError', text: 'setPathNotFolderError' }],
    ['an error beats a path', { path: '/x', error: 'NOT_FOLDER' }, false, { kind: 'fieldError', text: 'setPathNotFolderError' }],
    ['no path and no error', { path: null, error: null }, false, { kind: 'pageError', text: 'setPathGenericError' }],
    ['the path', { path: 'C:\\snaps\\', error: null }, false, { kind: 'applied', path: 'C:\\snaps\\', text: 'setPathSuccess' }],
    ['the empty path is a text', { path: '', error: null }, false, { kind: 'applied', path: '', text: 'setPathSuccess' }],
  ] as const)('%s', (_, answer, failed, want) => {
    expect(applyOutcome(answer, failed)).toEqual(want);
  });
});

describe('switch', () => {
  it.each([
    // enabled, busy, typed, applied -> may toggle
    [true, false, '', '', true], // off is always reachable
    [true, false, '/other', '/snaps', true],
    [true, true, '/snaps', '/snaps', false],
    [false, false, '/snaps', '/snaps', true],
    [false, true, '/snaps', '/snaps', false],
    [false, false, '/snaps/new', '/snaps', false], // typed, not applied
    [false, false, '/snaps', '', false],
    [false, false, '', '', false], // no folder applied
    [false, false, '/snaps ', '/snaps', false],
  ])('enabled %s busy %s typed %j applied %j: %s', (enabled, busy, typed, applied, want) => {
    expect(canToggle({ enabled, busy, typed, applied })).toBe(want);
  });

  it('apply needs a folder and nothing busy', () => {
    expect(canApply({ typed: '', busy: false })).toBe(false);
    expect(canApply({ typed: '/s', busy: true })).toBe(false);
    expect(canApply({ typed: '/s', busy: false })).toBe(true);
  });

  it.each([
    ['no data', undefined, false, { kind: 'pageError', text: 'setEnableGenericError' }],
    ['a failure', { isEnabled: true, error: null }, true, { kind: 'pageError', text: 'setEnableGenericError' }],
    ['NO_LOCATION', { isEnabled: false, error: 'NO_LOCATION' }, false, { kind: 'pageError', text: 'setEnableGenericError' }],
    ['on', { isEnabled: true, error: null }, false, { kind: 'switched', enabled: true }],
    ['off', { isEnabled: false, error: null }, false, { kind: 'switched', enabled: false }],
  ] as const)('toggle answer: %s', (_, answer, failed, want) => {
    expect(toggleOutcome(answer, failed)).toEqual(want);
  });
});
