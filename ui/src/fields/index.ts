// The variable-aware fields other editors build on.
export { VarInput, VarTextArea, type VarInputProps, type VarTextAreaProps } from "./VarField";
