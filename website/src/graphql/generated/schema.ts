export type Maybe<T> = T | null;
export type InputMaybe<T> = Maybe<T>;
/** All built-in and custom scalars, mapped to their actual values */
export type Scalars = {
  ID: { input: string; output: string; }
  String: { input: string; output: string; }
  Boolean: { input: boolean; output: boolean; }
  Int: { input: number; output: number; }
  Float: { input: number; output: number; }
  Date: { input: string; output: string; }
};

export type CadConfig = {
  cadMappings: CadMappings;
  csvDelimiter: Scalars['String']['output'];
  fileFormat: Scalars['String']['output'];
  fileName: Scalars['String']['output'];
  isEnabled: Scalars['Boolean']['output'];
  isNetworkDrive: Scalars['Boolean']['output'];
  password: Scalars['String']['output'];
  path: Scalars['String']['output'];
  userName: Scalars['String']['output'];
};

export type CadConfigError =
  | 'CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST'
  | 'CONFIG_CAD_DIRECTORY_ERROR'
  | 'CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION'
  | 'CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY'
  | 'CONFIG_CAD_FILE_DOES_NOT_EXIST'
  | 'CONFIG_CAD_FILE_ERROR'
  | 'CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION'
  | 'CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST'
  | 'CONFIG_CAD_XML_TEMPLATE_INVALID_FILE'
  | 'CONFIG_INVALID_DELIMITER';

export type CadConfigResponse = {
  config: Maybe<CadConfig>;
  isRunning: Scalars['Boolean']['output'];
  notRunningReason: Maybe<Scalars['String']['output']>;
};

export type CadData = {
  officers: Array<Scalars['String']['output']>;
  recordings: Array<CadEvent>;
  totalCount: Scalars['Int']['output'];
};

export type CadDateFilter = {
  end: InputMaybe<Scalars['Date']['input']>;
  start: InputMaybe<Scalars['Date']['input']>;
};

export type CadEvent = {
  cameraId: Scalars['String']['output'];
  caseNumber: Maybe<Scalars['String']['output']>;
  categorizedAt: Maybe<Scalars['Date']['output']>;
  category: Scalars['String']['output'];
  clearanceTime: Scalars['Date']['output'];
  dispatchId: Scalars['String']['output'];
  dispatchTime: Scalars['Date']['output'];
  eventEndTime: Maybe<Scalars['Date']['output']>;
  eventId: Scalars['Int']['output'];
  eventStartTime: Maybe<Scalars['Date']['output']>;
  identifier: Scalars['String']['output'];
  metaData: Scalars['String']['output'];
  officer: Scalars['String']['output'];
};

export type CadMappings = {
  caseNumberColumn: Scalars['String']['output'];
  categoryColumn: Scalars['String']['output'];
  clearanceTimeColumn: Scalars['String']['output'];
  dispatchIdColumn: Scalars['String']['output'];
  dispatchTimeColumn: Scalars['String']['output'];
  officerNameColumn: Scalars['String']['output'];
};

export type CadRecordingsFilter = {
  dateFilter: CadDateFilter;
  freeTextSearch: InputMaybe<Scalars['String']['input']>;
  officerNames: InputMaybe<Array<Scalars['String']['input']>>;
  sortFilter: CadSortFilter;
};

export type CadRecordingsResponse = {
  cadData: Maybe<CadData>;
  sync: Maybe<CadSync>;
};

export type CadRecordingsWebpageIdResponse = {
  webPageId: Scalars['String']['output'];
};

export type CadSortFilter = {
  columnId: InputMaybe<Scalars['String']['input']>;
  direction: InputMaybe<Scalars['String']['input']>;
};

export type CadSync = {
  lastFileUpdate: Scalars['Date']['output'];
  syncId: Scalars['Int']['output'];
};

export type CreateConnectionInfo = {
  endExistingConnections: Scalars['Boolean']['input'];
  siteName: Scalars['String']['input'];
};

export type CreateConnectionInfoResponse = {
  content: Maybe<Scalars['String']['output']>;
};

export type CsvConfig = {
  csvDelimiter: Scalars['String']['input'];
  fileName: Scalars['String']['input'];
  path: Scalars['String']['input'];
};

export type CsvHeaderError =
  | 'CAD_CSV_FILE_FAILED_TO_READ_HEADERS'
  | 'CAD_CSV_FILE_MISSING_HEADERS'
  | 'CONFIG_CAD_FILE_DOES_NOT_EXIST'
  | 'CONFIG_INVALID_DELIMITER';

export type CsvHeadersResponse = {
  headers: Array<Scalars['String']['output']>;
};

export type Mutation = {
  createConnectionInfo: CreateConnectionInfoResponse;
  empty: Maybe<Scalars['Boolean']['output']>;
  setCadConfig: SetCadConfigResponse;
  setCadEnabled: SetCadEnabledResponse;
  setSnapshotsEnabled: SetSnapshotsEnabledResponse;
  setSnapshotsLocation: SetSnapshotsLocationResponse;
  triggerSync: TriggerSyncResponse;
  writeXmlTemplateFile: WriteXmlTemplateFileResponse;
};


export type MutationCreateConnectionInfoArgs = {
  input: CreateConnectionInfo;
};


export type MutationSetCadConfigArgs = {
  config: UpdateCadConfig;
};


export type MutationSetCadEnabledArgs = {
  enabled: Scalars['Boolean']['input'];
};


export type MutationSetSnapshotsEnabledArgs = {
  isEnabled: Scalars['Boolean']['input'];
};


export type MutationSetSnapshotsLocationArgs = {
  path: Scalars['String']['input'];
};


export type MutationWriteXmlTemplateFileArgs = {
  content: Scalars['String']['input'];
};

export type Query = {
  cadConfig: CadConfigResponse;
  cadRecordingsWebpageId: CadRecordingsWebpageIdResponse;
  certificateExpiration: Maybe<Scalars['Date']['output']>;
  csvHeaders: CsvHeadersResponse;
  empty: Maybe<Scalars['Boolean']['output']>;
  hasExistingConnectionInfo: Scalars['Boolean']['output'];
  snapshotsConfig: SnapshotsConfig;
  systemInfo: Maybe<SystemInfo>;
  xmlElements: XmlElementsResponse;
};

export type SetCadConfigError =
  | 'CONFIG_RESTART_ERROR'
  | 'CONFIG_UPDATE_WRITE_ERROR';

export type SetCadConfigResponse = {
  config: Maybe<CadConfig>;
  isRunning: Scalars['Boolean']['output'];
  notRunningReason: Maybe<Scalars['String']['output']>;
};

export type SetCadEnabledResponse = {
  isEnabled: Scalars['Boolean']['output'];
};

export type SetSnapshotsEnabledError =
  | 'NO_LOCATION';

export type SetSnapshotsEnabledResponse = {
  error: Maybe<SetSnapshotsEnabledError>;
  isEnabled: Scalars['Boolean']['output'];
};

export type SetSnapshotsLocationError =
  | 'NOT_EXIST'
  | 'NOT_FOLDER';

export type SetSnapshotsLocationResponse = {
  error: Maybe<SetSnapshotsLocationError>;
  path: Maybe<Scalars['String']['output']>;
};

export type SnapshotsConfig = {
  isEnabled: Scalars['Boolean']['output'];
  path: Scalars['String']['output'];
};

export type Subscription = {
  cadRecordings: Maybe<CadRecordingsResponse>;
  syncStatus: SyncStatusResponse;
};


export type SubscriptionCadRecordingsArgs = {
  filter: CadRecordingsFilter;
  skip: Scalars['Int']['input'];
  take: Scalars['Int']['input'];
};

export type SyncStatusResponse =
  | 'FAIL'
  | 'INIT'
  | 'PROCESSING'
  | 'SUCCESS';

export type SystemInfo = {
  name: Scalars['String']['output'];
};

export type TriggerSyncError =
  | 'NOT_RUNNING'
  | 'NO_FILES_TO_SYNC'
  | 'RATE_LIMIT_REACHED'
  | 'SYNC_ALREADY_RUNNING';

export type TriggerSyncResponse = {
  success: Scalars['Boolean']['output'];
};

export type UpdateCadConfig = {
  cadMappings: UpdateCadMappings;
  csvDelimiter: Scalars['String']['input'];
  fileFormat: Scalars['String']['input'];
  fileName: Scalars['String']['input'];
  isEnabled: Scalars['Boolean']['input'];
  isNetworkDrive: Scalars['Boolean']['input'];
  password: Scalars['String']['input'];
  path: Scalars['String']['input'];
  userName: Scalars['String']['input'];
};

export type UpdateCadMappings = {
  caseNumberColumn: Scalars['String']['input'];
  categoryColumn: Scalars['String']['input'];
  clearanceTimeColumn: Scalars['String']['input'];
  dispatchIdColumn: Scalars['String']['input'];
  dispatchTimeColumn: Scalars['String']['input'];
  officerNameColumn: Scalars['String']['input'];
};

export type WriteXmlTemplateFileResponse = {
  success: Scalars['Boolean']['output'];
};

export type XmlElement = {
  id: Scalars['ID']['output'];
  name: Scalars['String']['output'];
  parentId: Maybe<Scalars['ID']['output']>;
  path: Scalars['String']['output'];
};

export type XmlElementsResponse = {
  elements: Array<XmlElement>;
};
