/* eslint-disable */
/** Internal type. DO NOT USE DIRECTLY. */
type Exact<T extends { [key: string]: unknown }> = { [K in keyof T]: T[K] };
/** Internal type. DO NOT USE DIRECTLY. */
export type Incremental<T> = T | { [P in keyof T]?: P extends ' $fragmentName' | '__typename' ? T[P] : never };
import type { TypedDocumentNode as DocumentNode } from '@graphql-typed-document-node/core';
export type CadDateFilter = {
  end: string | null | undefined;
  start: string | null | undefined;
};

export type CadRecordingsFilter = {
  dateFilter: CadDateFilter;
  freeTextSearch: string | null | undefined;
  officerNames: Array<string> | null | undefined;
  sortFilter: CadSortFilter;
};

export type CadSortFilter = {
  columnId: string | null | undefined;
  direction: string | null | undefined;
};

export type CreateConnectionInfo = {
  endExistingConnections: boolean;
  siteName: string;
};

export type SetSnapshotsEnabledError =
  | 'NO_LOCATION';

export type SetSnapshotsLocationError =
  | 'NOT_EXIST'
  | 'NOT_FOLDER';

export type SyncStatusResponse =
  | 'FAIL'
  | 'INIT'
  | 'PROCESSING'
  | 'SUCCESS';

export type UpdateCadConfig = {
  cadMappings: UpdateCadMappings;
  csvDelimiter: string;
  fileFormat: string;
  fileName: string;
  isEnabled: boolean;
  isNetworkDrive: boolean;
  password: string;
  path: string;
  userName: string;
};

export type UpdateCadMappings = {
  caseNumberColumn: string;
  categoryColumn: string;
  clearanceTimeColumn: string;
  dispatchIdColumn: string;
  dispatchTimeColumn: string;
  officerNameColumn: string;
};

export type GetCadConfigQueryVariables = Exact<{ [key: string]: never; }>;


export type GetCadConfigQuery = { cadConfig: { isRunning: boolean, notRunningReason: string | null, config: { isEnabled: boolean, path: string, fileName: string, userName: string, password: string, isNetworkDrive: boolean, csvDelimiter: string, fileFormat: string, cadMappings: { officerNameColumn: string, dispatchIdColumn: string, categoryColumn: string, dispatchTimeColumn: string, clearanceTimeColumn: string, caseNumberColumn: string } } | null } };

export type SetCadConfigMutationVariables = Exact<{
  config: UpdateCadConfig;
}>;


export type SetCadConfigMutation = { setCadConfig: { isRunning: boolean, notRunningReason: string | null, config: { isEnabled: boolean, path: string, fileName: string, userName: string, password: string, isNetworkDrive: boolean, csvDelimiter: string, fileFormat: string, cadMappings: { officerNameColumn: string, dispatchIdColumn: string, categoryColumn: string, dispatchTimeColumn: string, clearanceTimeColumn: string, caseNumberColumn: string } } | null } };

export type SetCadEnabledMutationVariables = Exact<{
  enabled: boolean;
}>;


export type SetCadEnabledMutation = { setCadEnabled: { isEnabled: boolean } };

export type GetCadRecordingsWebpageIdQueryVariables = Exact<{ [key: string]: never; }>;


export type GetCadRecordingsWebpageIdQuery = { cadRecordingsWebpageId: { webPageId: string } };

export type GetCsvHeadersQueryVariables = Exact<{ [key: string]: never; }>;


export type GetCsvHeadersQuery = { csvHeaders: { headers: Array<string> } };

export type GetXmlElementsQueryVariables = Exact<{ [key: string]: never; }>;


export type GetXmlElementsQuery = { xmlElements: { elements: Array<{ id: string, name: string, parentId: string | null, path: string }> } };

export type WriteXmlTemplateFileMutationVariables = Exact<{
  content: string;
}>;


export type WriteXmlTemplateFileMutation = { writeXmlTemplateFile: { success: boolean } };

export type TriggerSyncMutationVariables = Exact<{ [key: string]: never; }>;


export type TriggerSyncMutation = { triggerSync: { success: boolean } };

export type GetSyncStatusSubscriptionVariables = Exact<{ [key: string]: never; }>;


export type GetSyncStatusSubscription = { syncStatus: SyncStatusResponse };

export type GetCadRecordingsSubscriptionVariables = Exact<{
  skip: number;
  take: number;
  filter: CadRecordingsFilter;
}>;


export type GetCadRecordingsSubscription = { cadRecordings: { cadData: { officers: Array<string>, totalCount: number, recordings: Array<{ identifier: string, eventId: number, dispatchTime: string, clearanceTime: string, category: string, categorizedAt: string | null, officer: string, eventStartTime: string | null, eventEndTime: string | null, dispatchId: string, metaData: string, cameraId: string, caseNumber: string | null }> } | null, sync: { syncId: number, lastFileUpdate: string } | null } | null };

export type HasExistingConnectionInfoQueryVariables = Exact<{ [key: string]: never; }>;


export type HasExistingConnectionInfoQuery = { hasExistingConnectionInfo: boolean };

export type GetSystemInfoQueryVariables = Exact<{ [key: string]: never; }>;


export type GetSystemInfoQuery = { systemInfo: { name: string } | null };

export type CreateConnectionInfoMutationVariables = Exact<{
  input: CreateConnectionInfo;
}>;


export type CreateConnectionInfoMutation = { createConnectionInfo: { content: string | null } };

export type GetCertificateExpirationQueryVariables = Exact<{ [key: string]: never; }>;


export type GetCertificateExpirationQuery = { certificateExpiration: string | null };

export type GetSnapshotsConfigurationQueryVariables = Exact<{ [key: string]: never; }>;


export type GetSnapshotsConfigurationQuery = { snapshotsConfig: { isEnabled: boolean, path: string } };

export type SetSnapshotsLocationMutationVariables = Exact<{
  path: string;
}>;


export type SetSnapshotsLocationMutation = { setSnapshotsLocation: { path: string | null, error: SetSnapshotsLocationError | null } };

export type SetSnapshotsEnabledMutationVariables = Exact<{
  isEnabled: boolean;
}>;


export type SetSnapshotsEnabledMutation = { setSnapshotsEnabled: { isEnabled: boolean, error: SetSnapshotsEnabledError | null } };


export const GetCadConfigDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getCadConfig"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"cadConfig"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"config"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"isEnabled"}},{"kind":"Field","name":{"kind":"Name","value":"path"}},{"kind":"Field","name":{"kind":"Name","value":"fileName"}},{"kind":"Field","name":{"kind":"Name","value":"userName"}},{"kind":"Field","name":{"kind":"Name","value":"password"}},{"kind":"Field","name":{"kind":"Name","value":"isNetworkDrive"}},{"kind":"Field","name":{"kind":"Name","value":"cadMappings"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"officerNameColumn"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchIdColumn"}},{"kind":"Field","name":{"kind":"Name","value":"categoryColumn"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchTimeColumn"}},{"kind":"Field","name":{"kind":"Name","value":"clearanceTimeColumn"}},{"kind":"Field","name":{"kind":"Name","value":"caseNumberColumn"}}]}},{"kind":"Field","name":{"kind":"Name","value":"csvDelimiter"}},{"kind":"Field","name":{"kind":"Name","value":"fileFormat"}}]}},{"kind":"Field","name":{"kind":"Name","value":"isRunning"}},{"kind":"Field","name":{"kind":"Name","value":"notRunningReason"}}]}}]}}]} as unknown as DocumentNode<GetCadConfigQuery, GetCadConfigQueryVariables>;
export const SetCadConfigDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"setCadConfig"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"config"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"UpdateCadConfig"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"setCadConfig"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"config"},"value":{"kind":"Variable","name":{"kind":"Name","value":"config"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"config"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"isEnabled"}},{"kind":"Field","name":{"kind":"Name","value":"path"}},{"kind":"Field","name":{"kind":"Name","value":"fileName"}},{"kind":"Field","name":{"kind":"Name","value":"userName"}},{"kind":"Field","name":{"kind":"Name","value":"password"}},{"kind":"Field","name":{"kind":"Name","value":"isNetworkDrive"}},{"kind":"Field","name":{"kind":"Name","value":"cadMappings"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"officerNameColumn"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchIdColumn"}},{"kind":"Field","name":{"kind":"Name","value":"categoryColumn"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchTimeColumn"}},{"kind":"Field","name":{"kind":"Name","value":"clearanceTimeColumn"}},{"kind":"Field","name":{"kind":"Name","value":"caseNumberColumn"}}]}},{"kind":"Field","name":{"kind":"Name","value":"csvDelimiter"}},{"kind":"Field","name":{"kind":"Name","value":"fileFormat"}}]}},{"kind":"Field","name":{"kind":"Name","value":"isRunning"}},{"kind":"Field","name":{"kind":"Name","value":"notRunningReason"}}]}}]}}]} as unknown as DocumentNode<SetCadConfigMutation, SetCadConfigMutationVariables>;
export const SetCadEnabledDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"setCadEnabled"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"enabled"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"Boolean"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"setCadEnabled"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"enabled"},"value":{"kind":"Variable","name":{"kind":"Name","value":"enabled"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"isEnabled"}}]}}]}}]} as unknown as DocumentNode<SetCadEnabledMutation, SetCadEnabledMutationVariables>;
export const GetCadRecordingsWebpageIdDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getCadRecordingsWebpageId"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"cadRecordingsWebpageId"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"webPageId"}}]}}]}}]} as unknown as DocumentNode<GetCadRecordingsWebpageIdQuery, GetCadRecordingsWebpageIdQueryVariables>;
export const GetCsvHeadersDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getCsvHeaders"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"csvHeaders"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"headers"}}]}}]}}]} as unknown as DocumentNode<GetCsvHeadersQuery, GetCsvHeadersQueryVariables>;
export const GetXmlElementsDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getXmlElements"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"xmlElements"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"elements"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"id"}},{"kind":"Field","name":{"kind":"Name","value":"name"}},{"kind":"Field","name":{"kind":"Name","value":"parentId"}},{"kind":"Field","name":{"kind":"Name","value":"path"}}]}}]}}]}}]} as unknown as DocumentNode<GetXmlElementsQuery, GetXmlElementsQueryVariables>;
export const WriteXmlTemplateFileDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"writeXmlTemplateFile"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"content"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"String"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"writeXmlTemplateFile"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"content"},"value":{"kind":"Variable","name":{"kind":"Name","value":"content"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"success"}}]}}]}}]} as unknown as DocumentNode<WriteXmlTemplateFileMutation, WriteXmlTemplateFileMutationVariables>;
export const TriggerSyncDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"triggerSync"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"triggerSync"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"success"}}]}}]}}]} as unknown as DocumentNode<TriggerSyncMutation, TriggerSyncMutationVariables>;
export const GetSyncStatusDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"subscription","name":{"kind":"Name","value":"getSyncStatus"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"syncStatus"}}]}}]} as unknown as DocumentNode<GetSyncStatusSubscription, GetSyncStatusSubscriptionVariables>;
export const GetCadRecordingsDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"subscription","name":{"kind":"Name","value":"getCadRecordings"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"skip"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"Int"}}}},{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"take"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"Int"}}}},{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"filter"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"CadRecordingsFilter"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"cadRecordings"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"skip"},"value":{"kind":"Variable","name":{"kind":"Name","value":"skip"}}},{"kind":"Argument","name":{"kind":"Name","value":"take"},"value":{"kind":"Variable","name":{"kind":"Name","value":"take"}}},{"kind":"Argument","name":{"kind":"Name","value":"filter"},"value":{"kind":"Variable","name":{"kind":"Name","value":"filter"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"cadData"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"officers"}},{"kind":"Field","name":{"kind":"Name","value":"totalCount"}},{"kind":"Field","name":{"kind":"Name","value":"recordings"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"identifier"}},{"kind":"Field","name":{"kind":"Name","value":"eventId"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchTime"}},{"kind":"Field","name":{"kind":"Name","value":"clearanceTime"}},{"kind":"Field","name":{"kind":"Name","value":"category"}},{"kind":"Field","name":{"kind":"Name","value":"categorizedAt"}},{"kind":"Field","name":{"kind":"Name","value":"officer"}},{"kind":"Field","name":{"kind":"Name","value":"eventStartTime"}},{"kind":"Field","name":{"kind":"Name","value":"eventEndTime"}},{"kind":"Field","name":{"kind":"Name","value":"dispatchId"}},{"kind":"Field","name":{"kind":"Name","value":"metaData"}},{"kind":"Field","name":{"kind":"Name","value":"cameraId"}},{"kind":"Field","name":{"kind":"Name","value":"caseNumber"}}]}}]}},{"kind":"Field","name":{"kind":"Name","value":"sync"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"syncId"}},{"kind":"Field","name":{"kind":"Name","value":"lastFileUpdate"}}]}}]}}]}}]} as unknown as DocumentNode<GetCadRecordingsSubscription, GetCadRecordingsSubscriptionVariables>;
export const HasExistingConnectionInfoDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"hasExistingConnectionInfo"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"hasExistingConnectionInfo"}}]}}]} as unknown as DocumentNode<HasExistingConnectionInfoQuery, HasExistingConnectionInfoQueryVariables>;
export const GetSystemInfoDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getSystemInfo"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"systemInfo"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"name"}}]}}]}}]} as unknown as DocumentNode<GetSystemInfoQuery, GetSystemInfoQueryVariables>;
export const CreateConnectionInfoDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"createConnectionInfo"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"input"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"CreateConnectionInfo"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"createConnectionInfo"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"input"},"value":{"kind":"Variable","name":{"kind":"Name","value":"input"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"content"}}]}}]}}]} as unknown as DocumentNode<CreateConnectionInfoMutation, CreateConnectionInfoMutationVariables>;
export const GetCertificateExpirationDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getCertificateExpiration"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"certificateExpiration"}}]}}]} as unknown as DocumentNode<GetCertificateExpirationQuery, GetCertificateExpirationQueryVariables>;
export const GetSnapshotsConfigurationDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"query","name":{"kind":"Name","value":"getSnapshotsConfiguration"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"snapshotsConfig"},"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"isEnabled"}},{"kind":"Field","name":{"kind":"Name","value":"path"}}]}}]}}]} as unknown as DocumentNode<GetSnapshotsConfigurationQuery, GetSnapshotsConfigurationQueryVariables>;
export const SetSnapshotsLocationDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"setSnapshotsLocation"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"path"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"String"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"setSnapshotsLocation"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"path"},"value":{"kind":"Variable","name":{"kind":"Name","value":"path"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"path"}},{"kind":"Field","name":{"kind":"Name","value":"error"}}]}}]}}]} as unknown as DocumentNode<SetSnapshotsLocationMutation, SetSnapshotsLocationMutationVariables>;
export const SetSnapshotsEnabledDocument = {"kind":"Document","definitions":[{"kind":"OperationDefinition","operation":"mutation","name":{"kind":"Name","value":"setSnapshotsEnabled"},"variableDefinitions":[{"kind":"VariableDefinition","variable":{"kind":"Variable","name":{"kind":"Name","value":"isEnabled"}},"type":{"kind":"NonNullType","type":{"kind":"NamedType","name":{"kind":"Name","value":"Boolean"}}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"setSnapshotsEnabled"},"arguments":[{"kind":"Argument","name":{"kind":"Name","value":"isEnabled"},"value":{"kind":"Variable","name":{"kind":"Name","value":"isEnabled"}}}],"selectionSet":{"kind":"SelectionSet","selections":[{"kind":"Field","name":{"kind":"Name","value":"isEnabled"}},{"kind":"Field","name":{"kind":"Name","value":"error"}}]}}]}}]} as unknown as DocumentNode<SetSnapshotsEnabledMutation, SetSnapshotsEnabledMutationVariables>;