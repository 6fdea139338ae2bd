import type { CadMappings, XmlElement } from '../../graphql/types';
import { MappingFields } from './MappingFields';
import { XmlPicker } from './XmlPicker';

interface Props {
  mappings: CadMappings;
  onChange: (m: CadMappings) => void;
  elements: XmlElement[];
  onChooseTemplate: () => void;
}

export function XmlMappings({ mappings, onChange, elements, onChooseTemplate }: Props) {
  return (
    <MappingFields
      input={(field, label, hint) => (
        <XmlPicker
          label={label}
          hint={hint}
          value={mappings[field]}
          elements={elements}
          onChange={(path) => onChange({ ...mappings, [field]: path })}
          onChooseTemplate={onChooseTemplate}
        />
      )}
    />
  );
}
