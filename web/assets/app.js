// QUORVEX console page, the entry of its modules. It fetches the session's CSRF value, polls the
// console's state once a second and draws the view that the state selects.
//
// Plain modules, no framework and no build step: each file under assets/ is served as it is.
// dom.js builds and patches element trees, api.js talks to the console, page.js holds the
// page-side values and the action loop, frame.js the frame shared by every view, menus.js the
// menus, demo.js and runtime.js the two consoles' views; runtime-*.js hold the runtime view's
// tool selection, file import, help dialog and activity.
import { demoView } from './demo.js';
import { closedView, loadingView, mount, render } from './frame.js';
import { page, start } from './page.js';
import { runtimeView } from './runtime.js';
import { advanceImports, listenForDrops } from './runtime-import.js';

function currentView() {
  if (page.closed) return closedView();
  const s = page.state;
  if (!s) return loadingView();
  if (s.runtime === true) {
    advanceImports(s);
    return runtimeView(s);
  }
  return demoView(s);
}

mount();
listenForDrops();
start(() => render(currentView()));
