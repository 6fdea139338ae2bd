// The GraphQL types of the pages, generated from the service's schema
// (api/*.graphql) and the pages' operation documents (src/graphql/*.graphql)
// by website/build.sh: schema.ts holds every type of the schema under its own
// name, graphql.ts each operation's result and variables and its document.
import type { CodegenConfig } from '@graphql-codegen/cli';

const types = {
  // The service's Date travels as ISO 8601 text.
  scalars: { Date: 'string' },
  strictScalars: true,
  avoidOptionals: true,
  enumsAsTypes: true,
  useTypeImports: true,
};

const config: CodegenConfig = {
  schema: '../api/*.graphql',
  documents: 'src/graphql/*.graphql',
  generates: {
    'src/graphql/generated/schema.ts': { plugins: ['typescript'], config: { ...types, skipTypename: true } },
    'src/graphql/generated/': { preset: 'client', presetConfig: { fragmentMasking: false }, config: types },
  },
};
export default config;
