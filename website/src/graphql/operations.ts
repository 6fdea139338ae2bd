// Every operation the pages send, by name: the service audits mutations
// under these names, so they stay as they are.
import { gql, type TypedDocumentNode } from '@apollo/client';
import type {
  CadConfig,
  CadConfigResult,
  CadRecordingsFilter,
  CadRecordingsResult,
  CreateConnectionInfo,
  DateText,
  NoVariables,
  SetSnapshotsEnabledError,
  SetSnapshotsLocationError,
  SyncStatus,
  UpdateCadConfig,
  XmlElement,
} from './types';

const CAD_CONFIG_SELECTION = `
  config {
    isEnabled
    path
    fileName
    userName
    password
    isNetworkDrive
    cadMappings {
      officerNameColumn
      dispatchIdColumn
      categoryColumn
      dispatchTimeColumn
      clearanceTimeColumn
      caseNumberColumn
    }
    csvDelimiter
    fileFormat
  }
  isRunning
  notRunningReason
`;

export const GET_CAD_CONFIG: TypedDocumentNode<{ cadConfig: CadConfigResult }, NoVariables> = gql`
  query getCadConfig {
    cadConfig {
      ${CAD_CONFIG_SELECTION}
    }
  }
`;

export const SET_CAD_CONFIG: TypedDocumentNode<{ setCadConfig: CadConfigResult }, { config: UpdateCadConfig }> = gql`
  mutation setCadConfig($config: UpdateCadConfig!) {
    setCadConfig(config: $config) {
      ${CAD_CONFIG_SELECTION}
    }
  }
`;

export const SET_CAD_ENABLED: TypedDocumentNode<
  { setCadEnabled: Pick<CadConfig, 'isEnabled'> },
  { enabled: boolean }
> = gql`
  mutation setCadEnabled($enabled: Boolean!) {
    setCadEnabled(enabled: $enabled) {
      isEnabled
    }
  }
`;

export const GET_CAD_RECORDINGS_WEBPAGE_ID: TypedDocumentNode<
  { cadRecordingsWebpageId: { webPageId: string } },
  NoVariables
> = gql`
  query getCadRecordingsWebpageId {
    cadRecordingsWebpageId {
      webPageId
    }
  }
`;

export const GET_CSV_HEADERS: TypedDocumentNode<{ csvHeaders: { headers: string[] } }, NoVariables> = gql`
  query getCsvHeaders {
    csvHeaders {
      headers
    }
  }
`;

export const GET_XML_ELEMENTS: TypedDocumentNode<{ xmlElements: { elements: XmlElement[] } }, NoVariables> = gql`
  query getXmlElements {
    xmlElements {
      elements {
        id
        name
        parentId
        path
      }
    }
  }
`;

export const WRITE_XML_TEMPLATE_FILE: TypedDocumentNode<
  { writeXmlTemplateFile: { success: boolean } },
  { content: string }
> = gql`
  mutation writeXmlTemplateFile($content: String!) {
    writeXmlTemplateFile(content: $content) {
      success
    }
  }
`;

export const TRIGGER_SYNC: TypedDocumentNode<{ triggerSync: { success: boolean } }, NoVariables> = gql`
  mutation triggerSync {
    triggerSync {
      success
    }
  }
`;

export const GET_SYNC_STATUS: TypedDocumentNode<{ syncStatus: SyncStatus }, NoVariables> = gql`
  subscription getSyncStatus {
    syncStatus
  }
`;

export const GET_CAD_RECORDINGS: TypedDocumentNode<
  { cadRecordings: CadRecordingsResult | null },
  { skip: number; take: number; filter: CadRecordingsFilter }
> = gql`
  subscription getCadRecordings($skip: Int!, $take: Int!, $filter: CadRecordingsFilter!) {
    cadRecordings(skip: $skip, take: $take, filter: $filter) {
      cadData {
        officers
        totalCount
        recordings {
          identifier
          eventId
          dispatchTime
          clearanceTime
          category
          categorizedAt
          officer
          eventStartTime
          eventEndTime
          dispatchId
          metaData
          cameraId
          caseNumber
        }
      }
      sync {
        syncId
        lastFileUpdate
      }
    }
  }
`;

export const HAS_EXISTING_CONNECTION_INFO: TypedDocumentNode<{ hasExistingConnectionInfo: boolean }, NoVariables> = gql`
  query hasExistingConnectionInfo {
    hasExistingConnectionInfo
  }
`;

export const GET_SYSTEM_INFO: TypedDocumentNode<{ systemInfo: { name: string } | null }, NoVariables> = gql`
  query getSystemInfo {
    systemInfo {
      name
    }
  }
`;

export const CREATE_CONNECTION_INFO: TypedDocumentNode<
  { createConnectionInfo: { content: string | null } },
  { input: CreateConnectionInfo }
> = gql`
  mutation createConnectionInfo($input: CreateConnectionInfo!) {
    createConnectionInfo(input: $input) {
      content
    }
  }
`;

export const GET_CERTIFICATE_EXPIRATION: TypedDocumentNode<{ certificateExpiration: DateText | null }, NoVariables> = gql`
  query getCertificateExpiration {
    certificateExpiration
  }
`;

export const GET_SNAPSHOTS_CONFIGURATION: TypedDocumentNode<
  { snapshotsConfig: { isEnabled: boolean; path: string } },
  NoVariables
> = gql`
  query getSnapshotsConfiguration {
    snapshotsConfig {
      isEnabled
      path
    }
  }
`;

export const SET_SNAPSHOTS_LOCATION: TypedDocumentNode<
  { setSnapshotsLocation: { path: string | null; error: SetSnapshotsLocationError | null } },
  { path: string }
> = gql`
  mutation setSnapshotsLocation($path: String!) {
    setSnapshotsLocation(path: $path) {
      path
      error
    }
  }
`;

export const SET_SNAPSHOTS_ENABLED: TypedDocumentNode<
  { setSnapshotsEnabled: { isEnabled: boolean; error: SetSnapshotsEnabledError | null } },
  { isEnabled: boolean }
> = gql`
  mutation setSnapshotsEnabled($isEnabled: Boolean!) {
    setSnapshotsEnabled(isEnabled: $isEnabled) {
      isEnabled
      error
    }
  }
`;

/** All operations, for checks against the schema. */
export const OPERATIONS = {
  getCadConfig: GET_CAD_CONFIG,
  setCadConfig: SET_CAD_CONFIG,
  setCadEnabled: SET_CAD_ENABLED,
  getCadRecordingsWebpageId: GET_CAD_RECORDINGS_WEBPAGE_ID,
  getCsvHeaders: GET_CSV_HEADERS,
  getXmlElements: GET_XML_ELEMENTS,
  writeXmlTemplateFile: WRITE_XML_TEMPLATE_FILE,
  triggerSync: TRIGGER_SYNC,
  getSyncStatus: GET_SYNC_STATUS,
  getCadRecordings: GET_CAD_RECORDINGS,
  hasExistingConnectionInfo: HAS_EXISTING_CONNECTION_INFO,
  getSystemInfo: GET_SYSTEM_INFO,
  createConnectionInfo: CREATE_CONNECTION_INFO,
  getCertificateExpiration: GET_CERTIFICATE_EXPIRATION,
  getSnapshotsConfiguration: GET_SNAPSHOTS_CONFIGURATION,
  setSnapshotsLocation: SET_SNAPSHOTS_LOCATION,
  setSnapshotsEnabled: SET_SNAPSHOTS_ENABLED,
} as const;
