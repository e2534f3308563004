// Accessibility audit of the page as the real window shows it: axe-core's rules run inside
// the webview (WebDriver executes the library's own script, then axe.run).

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// axe's default rules (WCAG 2.x A and AA, best practices) and the experimental check that a
// control's accessible name contains its visible text.
const OPTIONS = {
  rules: { 'label-content-name-mismatch': { enabled: true } },
  resultTypes: ['violations'],
};

// The violations, each with its nodes; a contrast node carries the colours axe measured.
export function audit(app) {
  return app.execute(`${axeSource}
    return axe.run(document, arguments[0]).then((result) => result.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.map((n) => {
        const data = n.any.concat(n.all, n.none).find((c) => c.data && c.data.fgColor)?.data;
        return {
          target: n.target.join(' '),
          html: n.html.slice(0, 160),
          colours: data ? { fg: data.fgColor, bg: data.bgColor, ratio: data.contrastRatio } : null,
        };
      }),
    })));`, OPTIONS);
}
