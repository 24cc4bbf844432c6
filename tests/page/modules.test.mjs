// The page's module graph, read from the files themselves: every import names a module of the
// page and a name it exports, and no module is part of an import cycle (a module never imports
// one that imports it back, directly or through others).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '../../cmd/desktop/frontend');
// Modules the build takes from npm packages and serves beside the page's own.
const builtModules = {
  'markdown-it.js': join(frontend, '../../../node_modules/markdown-it/dist/browser/markdown-it.esm.min.mjs'),
};

// Each static import or re-export: the names it takes and the file it takes them from. Comments
// are removed first, so an import shown in a comment does not count.
function importsOf(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  const statement = /^\s*(?:import|export)\s+(?:\{([^}]*)\}|\*\s+as\s+\w+|\w+)?\s*(?:from\s+)?['"]([^'"]+)['"]/gm;
  for (const match of code.matchAll(statement)) {
    const names = (match[1] ?? '').split(',').map((part) => part.trim().split(/\s+as\s+/)[0]).filter(Boolean);
    found.push({ names, from: match[2] });
  }
  for (const match of code.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push({ names: [], from: match[1] });
  return found;
}

function exportsOf(source) {
  const names = new Set();
  for (const match of source.matchAll(/^export\s+(?:async\s+)?(?:function\*?|const|let|var|class)\s+([\w$]+)/gm)) {
    names.add(match[1]);
  }
  for (const match of source.matchAll(/^export\s*\{([^}]*)\}/gm)) {
    for (const part of match[1].split(',')) {
      const name = part.trim().split(/\s+as\s+/).pop();
      if (name) names.add(name);
    }
  }
  return names;
}

function pageModules() {
  const modules = new Map();
  for (const file of readdirSync(frontend).filter((name) => name.endsWith('.js'))) {
    const source = readFileSync(join(frontend, file), 'utf8');
    modules.set(file, { imports: importsOf(source), exports: exportsOf(source) });
  }
  for (const [file, path] of Object.entries(builtModules)) {
    const source = readFileSync(path, 'utf8');
    modules.set(file, { imports: importsOf(source), exports: exportsOf(source) });
  }
  return modules;
}

// The strongly connected components of the graph with more than one module, and modules that
// import themselves (Tarjan's algorithm).
function cycles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node)) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || graph.get(node).includes(node)) found.push(component.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

test('every import of a page module names a module of the page and a name it exports', () => {
  const modules = pageModules();
  assert.ok(modules.has('main.js') && modules.has('state.js'), `no page modules found in ${frontend}`);
  const problems = [];
  for (const [file, { imports }] of modules) {
    for (const { names, from } of imports) {
      const target = from.replace(/^\.\//, '');
      const module = modules.get(target);
      if (!from.startsWith('./') || !module) {
        problems.push(`${file} imports ${from}, which is not a page module`);
        continue;
      }
      for (const name of names) {
        if (!module.exports.has(name)) problems.push(`${file} imports ${name}, which ${target} does not export`);
      }
    }
  }
  assert.deepEqual(problems, []);
});

test('no page module is part of an import cycle', () => {
  const modules = pageModules();
  const graph = new Map([...modules].map(([file, { imports }]) => [
    file, [...new Set(imports.map(({ from }) => from.replace(/^\.\//, '')))].filter((to) => modules.has(to)),
  ]));
  const edges = [...graph.values()].reduce((sum, targets) => sum + targets.length, 0);
  assert.ok(edges > modules.size, 'the import graph was not read');
  assert.deepEqual(cycles(graph).map((component) => component.join(' <-> ')), []);
});

test('the cycle check finds a cycle and a module importing itself', () => {
  const graph = new Map([
    ['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js', 'd.js']], ['d.js', []], ['e.js', ['e.js']],
  ]);
  assert.deepEqual(cycles(graph), [['a.js', 'b.js', 'c.js'], ['e.js']]);
});
