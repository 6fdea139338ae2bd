import CheckCircleIcon from '@mui/icons-material/CheckCircle';
import { Box, Button, Stack, Typography } from '@mui/material';
import { useTranslation } from 'react-i18next';

interface Props {
  onChoose: () => void;
  /** The template chosen in this visit. */
  fileName: string | null;
  /** Message key of the template's refusal or coded error; it replaces the check mark. */
  message: string | null;
}

export function XmlTemplateSection({ onChoose, fileName, message }: Props) {
  const { t } = useTranslation('cad-settings');
  return (
    <Stack spacing={1} sx={{ mb: 2 }}>
      <Typography variant="subtitle2">{t('wizard.xmlConfiguration.uploadXmlTemplate')}</Typography>
      <Typography variant="body2" color="text.secondary">
        {t('wizard.xmlConfiguration.uploadXmlTemplateHint')}
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Button variant="outlined" onClick={onChoose}>
          {t('wizard.xmlConfiguration.selectFile')}
        </Button>
        {fileName !== null && message === null && (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }} data-testid="xml-template-name">
            <CheckCircleIcon color="success" fontSize="small" />
            <Typography variant="body2">{fileName}</Typography>
          </Box>
        )}
      </Box>
      {message !== null && (
        <Typography variant="body2" color="error">
          {t(message)}
        </Typography>
      )}
    </Stack>
  );
}
