import { createCompareStores } from './compare_lists';
import { pageMode } from '../../stores/settings';

// Page-wide: created once with the script bundle; the shell restores and saves pageMode.
export const compareStores = createCompareStores(pageMode);
