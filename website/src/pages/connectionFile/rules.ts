// What the connection-file page shows and sends, apart from React.
import { isValid, parseISO, subDays } from 'date-fns';
import type { CreateConnectionInfo } from '../../graphql/generated/schema';

export type CertificateBanner = 'none' | 'info' | 'warning' | 'error';

/** Days before the certificate's expiry from which the page warns. */
export const WARN_DAYS = 30;

/**
 * The banner for the certificate's expiry. `expiration` is undefined when the
 * query failed outright and null when the service could not tell; both ask
 * the user to check the certificate. A text that is not a time shows nothing.
 */
export function certificateBanner(loading: boolean, expiration: string | null | undefined, now: Date): CertificateBanner {
  if (loading) return 'none';
  if (expiration === null || expiration === undefined) return 'info';
  const expires = parseISO(expiration);
  if (!isValid(expires)) return 'none';
  if (now > expires) return 'error';
  if (now > subDays(expires, WARN_DAYS)) return 'warning';
  return 'none';
}

/** The expired and expiring banners send the user to renew the certificate. */
export function offersRenewal(banner: CertificateBanner): boolean {
  return banner === 'error' || banner === 'warning';
}

/**
 * Whether connections count as existing: after an export, or as the service
 * says. When it could not say, they count as existing, so that no export
 * ends them unless the user ticks the box.
 */
export function connectionsExist(
  exported: boolean,
  answer: { data?: { hasExistingConnectionInfo?: boolean | null }; error?: unknown },
): boolean {
  if (exported) return true;
  const exists = answer.data?.hasExistingConnectionInfo;
  if (typeof exists === 'boolean') return exists;
  return answer.error !== undefined;
}

export interface ExportChoice {
  /** The system name as stored: trimmed. */
  systemName: string;
  ticked: boolean;
  connectionsExist: boolean;
}

/** The box counts only while there are connections to end. */
export function endsConnections({ ticked, connectionsExist }: ExportChoice): boolean {
  return ticked && connectionsExist;
}

export function canExport({ systemName }: ExportChoice): boolean {
  return systemName !== '';
}

/** Ending connections is asked about first; anything else exports at once. */
export function needsConfirmation(choice: ExportChoice): boolean {
  return endsConnections(choice);
}

/** The first file always ends connections: there are none to keep. */
export function exportInput(choice: ExportChoice): CreateConnectionInfo {
  return {
    siteName: choice.systemName,
    endExistingConnections: choice.connectionsExist ? choice.ticked : true,
  };
}
