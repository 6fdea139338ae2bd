import { TextField } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { decodePassword, encodePassword } from './password';

interface Props {
  /** The stored form (base64). */
  value: string;
  /** A usable password typed: its stored form. */
  onChange: (base64: string) => void;
  /** Whether what is typed can be sent at all. */
  onValidityChange: (valid: boolean) => void;
}

// Masked always; what is typed is kept here, the record only ever gets the
// encoded form of a password that can be encoded.
export function PasswordField({ value, onChange, onValidityChange }: Props) {
  const { t } = useTranslation('cad-settings');
  const [text, setText] = useState(() => decodePassword(value));
  const [valid, setValid] = useState(true);
  const emitted = useRef(value);

  // What is shown at first is the stored password, which can be sent.
  useEffect(() => onValidityChange(true), [onValidityChange]);

  // A record changed from outside (loaded, saved, emptied) shows here.
  useEffect(() => {
    if (value === emitted.current) return;
    emitted.current = value;
    setText(decodePassword(value));
    setValid(true);
    onValidityChange(true);
  }, [value, onValidityChange]);

  const typed = (next: string) => {
    setText(next);
    const encoded = encodePassword(next);
    setValid(encoded.ok);
    onValidityChange(encoded.ok);
    if (encoded.ok) {
      emitted.current = encoded.base64;
      onChange(encoded.base64);
    }
  };

  return (
    <TextField
      fullWidth
      size="small"
      type="password"
      name="cad-share-password"
      autoComplete="new-password"
      label={t('fileConfiguration.folderPassword')}
      placeholder="******"
      value={text}
      onChange={(e) => typed(e.target.value)}
      error={!valid}
      helperText={valid ? t('fileConfiguration.folderPasswordHint') : t('fileConfiguration.folderPasswordUnsupported')}
    />
  );
}
