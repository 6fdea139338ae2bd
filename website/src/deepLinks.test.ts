import { describe, expect, it } from 'vitest';
import { CERTIFICATES_LINK, deepLinkTime, exportLink, pluginLink, recordingLink } from './deepLinks';

describe('deep links', () => {
  it.each([
    ['2026-01-27T12:36:11.042Z', '2026-01-27-123611-0420000Z'],
    ['2026-01-27T14:36:11.042+02:00', '2026-01-27-123611-0420000Z'],
    ['2026-12-31T23:59:59.999Z', '2026-12-31-235959-9990000Z'],
    ['0999-02-03T04:05:06Z', '0999-02-03-040506-0000000Z'],
  ])('%s is written %s', (iso, want) => {
    expect(deepLinkTime(iso)).toBe(want);
    expect(deepLinkTime(new Date(iso))).toBe(want);
  });

  it('refuses a time that does not parse', () => {
    expect(() => deepLinkTime('never')).toThrow(RangeError);
  });

  it('puts values in unchanged and the export notes encoded', () => {
    expect(recordingLink('cam 1', '2026-01-27T12:36:11.042Z')).toBe(
      'quemstav://open?mode=recording&cameraId=cam 1&timestamp=2026-01-27-123611-0420000Z',
    );
    expect(exportLink('c1', '2026-01-27T12:00:00Z', '2026-01-27T13:00:00.5Z')).toBe(
      'quemstav://open?mode=export&cameraId=c1&exportStart=2026-01-27-120000-0000000Z' +
        '&exportStop=2026-01-27-130000-5000000Z&exportNotes=Export%20Notes.',
    );
    expect(pluginLink('42')).toBe('quemstav://open?mode=plugin&webPageId=42');
    expect(CERTIFICATES_LINK).toBe('quemstav://open?mode=configuration&page=Certificates');
  });
});
