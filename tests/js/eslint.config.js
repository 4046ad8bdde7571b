// The lint of the viewer's modules (src/html/viewer) and the browser tests'
// scripts. Run from the repository's root:
//   tests/js/node_modules/.bin/eslint --config tests/js/eslint.config.js
// (npm --prefix tests/js run lint does that).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/**', 'build*/**', 'fuzz/**'] },
  js.configs.recommended,
  {
    files: ['src/html/viewer/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-var': 'error',
      'prefer-const': 'error',
      eqeqeq: 'error',
    },
  },
  {
    files: ['tests/js/**/*.mjs', 'tests/js/**/*.js', 'bench/**/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
];
