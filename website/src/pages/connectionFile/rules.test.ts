import { describe, expect, it } from 'vitest';
import { canExport, certificateBanner, connectionsExist, exportInput, needsConfirmation, offersRenewal } from './rules';

describe('certificate banner', () => {
  const now = new Date('2026-06-15T12:00:00Z');
  it.each([
    ['while loading, even with an old value', true, '2020-01-01T00:00:00Z', 'none'],
    ['null: the service could not tell', false, null, 'info'],
    ['the query failed', false, undefined, 'info'],
    ['not a time', false, 'soon', 'none'],
    ['empty text', false, '', 'none'],
    ['expired a second ago', false, '2026-06-15T11:59:59Z', 'error'],
    ['expired years ago', false, '2001-01-01T00:00:00Z', 'error'],
    ['expires this very moment', false, '2026-06-15T12:00:00Z', 'warning'],
    ['10 days left', false, '2026-06-25T12:00:00Z', 'warning'],
    ['29 days 23 hours left', false, '2026-07-15T11:00:00Z', 'warning'],
    ['exactly 30 days left', false, '2026-07-15T12:00:00Z', 'none'],
    ['31 days left', false, '2026-07-16T12:00:00Z', 'none'],
    ['10 days left, written with an offset', false, '2026-06-25T14:00:00+02:00', 'warning'],
  ] as const)('%s', (_, loading, value, want) => {
    expect(certificateBanner(loading, value, now)).toBe(want);
  });

  it('offers renewal only when expired or expiring', () => {
    expect(['none', 'info', 'warning', 'error'].filter((b) => offersRenewal(b as never))).toEqual(['warning', 'error']);
  });
});

describe('export', () => {
  it.each([
    // ticked, exist -> confirm first, endExistingConnections
    [false, false, false, true],
    [true, false, false, true], // a tick left from before counts for nothing
    [false, true, false, false],
    [true, true, true, true],
  ])('ticked %s, connections exist %s: dialog %s, ends connections %s', (ticked, connectionsExist, dialog, ends) => {
    const choice = { systemName: 'North', ticked, connectionsExist };
    expect(needsConfirmation(choice)).toBe(dialog);
    expect(exportInput(choice)).toEqual({ siteName: 'North', endExistingConnections: ends });
  });

  it('needs a system name', () => {
    expect(canExport({ systemName: '', ticked: false, connectionsExist: false })).toBe(false);
    expect(canExport({ systemName: 'a', ticked: false, connectionsExist: false })).toBe(true);
  });
});

describe('connections exist', () => {
  it.each([
    ['the service says none', false, { data: { hasExistingConnectionInfo: false } }, false],
    ['the service says some', false, { data: { hasExistingConnectionInfo: true } }, true],
    ['none, but a file was exported here', true, { data: { hasExistingConnectionInfo: false } }, true],
    ['no answer yet', false, {}, false],
    // Unknown: the box decides, so nothing is ended unasked.
    ['the query failed', false, { error: new Error('network') }, true],
    ['the field failed', false, { data: { hasExistingConnectionInfo: null }, error: new Error('x') }, true],
  ])('%s', (_, exported, answer, want) => {
    expect(connectionsExist(exported, answer)).toBe(want);
  });
});
