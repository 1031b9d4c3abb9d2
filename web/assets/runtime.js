// The runtime console's view. Its drawing is not written yet: until it is, a runtime console's
// state keeps the loading view rather than being misread as the demo's. The page's entry
// already sends every state whose "runtime" member is true here.
import { loadingView } from './frame.js';

export function runtimeView() {
  return loadingView();
}
