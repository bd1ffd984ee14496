// Loads a module of the page folder by URL: the folder has no package.json of its own, and
// older node releases would read a ".js" file there as CommonJS. Needs nothing but node.
import { readFileSync } from 'node:fs';

export async function pageModule(name) {
  const source = readFileSync(new URL(`../../app/www/${name}`, import.meta.url));
  return import(`data:text/javascript;base64,${source.toString('base64')}`);
}
