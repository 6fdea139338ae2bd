import { useTranslation } from 'react-i18next';
import { PageFrame } from '../frame/PageFrame';
import { DataIllustration, IllustratedMessage } from '../illustrations/Illustrations';

// The set-up wizard and the settings summary come with the page's own work.
export default function CadSettingsPage() {
  const { t } = useTranslation('cad-settings');
  return (
    <PageFrame title={t('header')}>
      <IllustratedMessage picture={<DataIllustration />} title={t('emptyView.title')} text={t('emptyView.message')} />
    </PageFrame>
  );
}
