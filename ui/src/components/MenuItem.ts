export interface MenuItem {
  label: string;
  disabled?: boolean;
  onSelect: () => void | Promise<void>;
}
