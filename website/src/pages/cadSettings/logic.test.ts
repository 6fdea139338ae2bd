// The settings page's rules that need no browser: file names, password
// encoding, header narrowing, and where coded errors show.
import { describe, expect, it } from 'vitest';
import { codesOf, fieldMessages, flagAfterConfigQuery, flagAfterFailedSave } from './errors';
import { narrowHeaders } from './headers';
import { decodePassword, encodePassword } from './password';
import { credentialsMissing, emptySettings, fromConfig, isCsvFileName, toUpdate } from './settings';

describe('CSV file name', () => {
  it.each([
    ['data.csv', true],
    ['x.csv', true],
    ['my data-1.csv', true],
    ['data.CSV', false],
    ['my.data.csv', false],
    ['.csv', false],
    ['data.csv ', false],
    ['data.txt', false],
    ['', false],
  ])('%j → %s', (name, ok) => expect(isCsvFileName(name)).toBe(ok));
});

describe('share password', () => {
  it('takes each character as one byte, U+0000 to U+00FF, as the service decodes it', () => {
    expect(encodePassword('secret')).toEqual({ ok: true, base64: 'c2VjcmV0' });
    // "ä" is the one byte E4, not its UTF-8 form.
    expect(encodePassword('pässwörd')).toEqual({ ok: true, base64: 'cORzc3f2cmQ=' });
    expect(encodePassword('\u0000\u00ff')).toEqual({ ok: true, base64: 'AP8=' });
    expect(encodePassword('')).toEqual({ ok: true, base64: '' });
  });

  it('refuses characters above U+00FF instead of throwing', () => {
    for (const p of ['€uro', 'pass\u0100', '密码', 'emoji😀']) expect(encodePassword(p)).toEqual({ ok: false });
  });

  it('decodes the stored text back, and reads non-base64 as empty', () => {
    expect(decodePassword('cORzc3f2cmQ=')).toBe('pässwörd');
    expect(decodePassword('')).toBe('');
    expect(decodePassword('not base64!')).toBe('');
    for (const p of ['a', 'ab', 'abc', 'ÿ\u0001x']) {
      const e = encodePassword(p);
      expect(e.ok && decodePassword(e.base64)).toBe(p);
    }
  });
});

describe('CSV header narrowing', () => {
  const headers = ['Officer', 'officerId', 'Dispatch', 'Case Officer'];
  it.each([
    ['of', ['Officer', 'officerId']],
    ['  OFFICERI ', ['officerId']],
    ['', headers],
    ['   ', headers],
    ['officer', ['Officer', 'officerId']],
    ['case o', ['Case Officer']],
    ['x', []],
  ])('%j', (typed, offered) => expect(narrowHeaders(headers, typed)).toEqual(offered));
});

describe('coded errors', () => {
  const errors = (...codes: Array<string | undefined>) =>
    codes.map((code) => ({ message: 'm', ...(code ? { extensions: { code } } : {}) }));

  it('reads the codes of an answer, skipping errors without one', () => {
    expect(codesOf(errors('CONFIG_CAD_FILE_ERROR', undefined, 'NOT_RUNNING'))).toEqual([
      'CONFIG_CAD_FILE_ERROR',
      'NOT_RUNNING',
    ]);
    expect(codesOf(undefined)).toEqual([]);
  });

  it.each([
    ['CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST', { folder: 'folderDoesNotExist' }],
    ['CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY', { folder: 'notAFolder' }],
    ['CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION', { folder: 'insufficientPermission' }],
    ['CONFIG_CAD_DIRECTORY_ERROR', { folder: 'serverError' }],
    ['CONFIG_CAD_FILE_DOES_NOT_EXIST', { fileName: 'fileDoesNotExist' }],
    ['CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION', { fileName: 'insufficientPermission' }],
    ['CONFIG_CAD_FILE_ERROR', { fileName: 'serverError' }],
    ['CONFIG_INVALID_DELIMITER', { delimiter: 'invalidDelimiter' }],
    ['CONFIG_RESTART_ERROR', {}],
  ])('the CSV wizard shows %s at %j', (code, shown) => {
    expect(fieldMessages([code], ['folder', 'fileName', 'delimiter'])).toEqual(shown);
  });

  it('the XML wizard shows only folder codes; the first code of a field wins', () => {
    expect(fieldMessages(['CONFIG_CAD_FILE_ERROR', 'CONFIG_CAD_DIRECTORY_ERROR'], ['folder'])).toEqual({
      folder: 'serverError',
    });
    expect(
      fieldMessages(['CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY', 'CONFIG_CAD_DIRECTORY_ERROR'], ['folder', 'fileName']),
    ).toEqual({ folder: 'notAFolder' });
  });

  it('chooses the "not running" bar: set by codes of the configuration query, cleared by the permission code', () => {
    const perm = 'CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION';
    expect(flagAfterConfigQuery(false, [])).toBe(false);
    expect(flagAfterConfigQuery(true, [])).toBe(true);
    expect(flagAfterConfigQuery(false, ['CONFIG_CAD_FILE_ERROR'])).toBe(true);
    expect(flagAfterConfigQuery(true, [perm])).toBe(false);
    // Both in one answer: the clear wins.
    expect(flagAfterConfigQuery(false, ['CONFIG_CAD_FILE_ERROR', perm])).toBe(false);
    expect(flagAfterFailedSave(true, ['CONFIG_RESTART_ERROR'])).toBe(true);
    expect(flagAfterFailedSave(false, ['CONFIG_RESTART_ERROR'])).toBe(false);
    expect(flagAfterFailedSave(true, [perm])).toBe(false);
  });
});

describe('settings record', () => {
  it('is sent without isManagerRunning, notRunningReason or __typename', () => {
    const stored = {
      __typename: 'CadConfig',
      isEnabled: false,
      path: '/cad',
      fileName: 'a.csv',
      userName: 'u',
      password: 'cA==',
      isNetworkDrive: true,
      cadMappings: {
        __typename: 'CadMappings',
        officerNameColumn: 'Officer',
        dispatchIdColumn: 'Id',
        categoryColumn: 'Cat',
        dispatchTimeColumn: 'T0',
        clearanceTimeColumn: 'T1',
        caseNumberColumn: 'Case',
      },
      csvDelimiter: ';',
      fileFormat: 'csv',
    };
    const record = fromConfig(stored, true, 'stale reason');
    expect(record.isManagerRunning).toBe(true);
    expect(record.notRunningReason).toBe(''); // a running manager has no reason to show
    expect(fromConfig(stored, false, 'failed to migrate database').notRunningReason).toBe('failed to migrate database');
    expect(fromConfig(stored, false, null).notRunningReason).toBe('');
    const { __typename: _, ...plain } = stored;
    const { __typename: __, ...plainMappings } = stored.cadMappings;
    expect(toUpdate(record)).toEqual({ ...plain, cadMappings: plainMappings });
    expect(toUpdate(record, true).isEnabled).toBe(true);
    expect(Object.keys(toUpdate(emptySettings())).sort()).toEqual(
      ['cadMappings', 'csvDelimiter', 'fileFormat', 'fileName', 'isEnabled', 'isNetworkDrive', 'password', 'path', 'userName'],
    );
  });

  it('needs both credentials only while the share switch is on', () => {
    expect(credentialsMissing({ isNetworkDrive: true, userName: 'u', password: '' })).toBe(true);
    expect(credentialsMissing({ isNetworkDrive: true, userName: '', password: 'cA==' })).toBe(true);
    expect(credentialsMissing({ isNetworkDrive: true, userName: 'u', password: 'cA==' })).toBe(false);
    expect(credentialsMissing({ isNetworkDrive: false, userName: '', password: '' })).toBe(false);
  });
});
