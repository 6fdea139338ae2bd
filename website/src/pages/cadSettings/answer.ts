// One shape for every answer of the service: data beside its coded errors,
// or a failure below GraphQL (HTTP refusal, no connection).
import type { ApolloClient, OperationVariables, TypedDocumentNode } from '@apollo/client';
import type { GraphQLFormattedError } from 'graphql';
import { codesOf } from './errors';

export interface Answer<T> {
  data: T | null;
  /** GraphQL errors of the answer (empty on a network failure). */
  errors: ReadonlyArray<GraphQLFormattedError>;
  codes: string[];
  networkFailed: boolean;
}

function failed<T>(): Answer<T> {
  return { data: null, errors: [], codes: [], networkFailed: true };
}

function answer<T>(data: T | null | undefined, errors: ReadonlyArray<GraphQLFormattedError> | undefined): Answer<T> {
  return { data: data ?? null, errors: errors ?? [], codes: codesOf(errors), networkFailed: false };
}

// The settings page always shows the service's state: nothing from the cache.
export async function ask<T, V extends OperationVariables>(
  client: ApolloClient<unknown>,
  query: TypedDocumentNode<T, V>,
  variables?: V,
): Promise<Answer<T>> {
  try {
    const r = await client.query({ query, variables, fetchPolicy: 'no-cache', errorPolicy: 'all' });
    return answer(r.data, r.errors);
  } catch {
    return failed();
  }
}

export async function send<T, V extends OperationVariables>(
  client: ApolloClient<unknown>,
  mutation: TypedDocumentNode<T, V>,
  variables: V,
): Promise<Answer<T>> {
  try {
    const r = await client.mutate({ mutation, variables, fetchPolicy: 'no-cache', errorPolicy: 'all' });
    return answer(r.data, r.errors);
  } catch {
    return failed();
  }
}
