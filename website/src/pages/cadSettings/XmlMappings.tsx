import { useMemo } from 'react';
import type { CadMappings, XmlElement } from '../../graphql/generated/schema';
import { MappingFields } from './MappingFields';
import { mappingsNotInTemplate, templatePaths } from './settings';
import { XmlPicker } from './XmlPicker';
import { templateTree } from './xmlTree';

interface Props {
  mappings: CadMappings;
  onChange: (m: CadMappings) => void;
  elements: XmlElement[];
  onChooseTemplate: () => void;
}

// A mapping whose path the current template lacks is marked at its picker.
export function XmlMappings({ mappings, onChange, elements, onChooseTemplate }: Props) {
  const tree = useMemo(() => templateTree(elements), [elements]);
  const missing = useMemo(() => mappingsNotInTemplate(mappings, templatePaths(elements)), [mappings, elements]);
  return (
    <MappingFields
      input={(field, label, hint) => (
        <XmlPicker
          label={label}
          hint={hint}
          value={mappings[field]}
          tree={tree}
          missing={missing.has(field)}
          onChange={(path) => onChange({ ...mappings, [field]: path })}
          onChooseTemplate={onChooseTemplate}
        />
      )}
    />
  );
}
