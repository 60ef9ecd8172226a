import type { Flash } from '../messages';

// What the root view gives each tab.
export interface TabProps {
  flash: Flash;
}
