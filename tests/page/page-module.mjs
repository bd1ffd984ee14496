// Loads a module of the page folder by URL: the folder has no package.json of its own, and
// older node releases would read a ".js" file there as CommonJS. A module's imports of other
// page modules ("./editing.js") are loaded the same way. Needs nothing but node.
import { readFileSync } from 'node:fs';

function moduleUrl(name) {
  const source = readFileSync(new URL(`../../app/www/${name}`, import.meta.url), 'utf8')
    .replace(/from '\.\/([\w-]+\.js)'/g, (_, dep) => `from '${moduleUrl(dep)}'`);
  return `data:text/javascript;base64,${Buffer.from(source).toString('base64')}`;
}

export async function pageModule(name) {
  return import(moduleUrl(name));
}
