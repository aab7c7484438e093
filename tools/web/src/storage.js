// Where programs are kept: the work in progress (the source and the input, kept across
// reloads in localStorage and in the page's own link), the list of programs saved by name
// (localStorage), and shared links.
//
// A link's fragment is #z=DATA: the JSON text { src, in } compressed with the browser's own
// deflate stream (raw deflate) and written in base64url. Links of the older form
// #src=...&in=... (each the UTF-8 text in base64url) still open.
const KEY = 'treevm-playground';
const SAVED_KEY = 'treevm-playground-saved';
const SETTINGS_KEY = 'treevm-playground-settings';

// Links longer than this may be cut by the places people paste them into.
export const LINK_LIMIT = 8000;

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const toBase64url = (bytes) => toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

function fromBase64url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

const through = async (bytes, stream) =>
  new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());

export async function linkFragment(source, input) {
  const json = new TextEncoder().encode(JSON.stringify(input ? { src: source, in: input } : { src: source }));
  return `z=${toBase64url(await through(json, new CompressionStream('deflate-raw')))}`;
}

// { source, input } from a link's fragment (without its "#"); null when it holds none or is
// damaged.
export async function readFragment(fragment) {
  const fields = new URLSearchParams(fragment);
  try {
    if (fields.has('z')) {
      const json = await through(fromBase64url(fields.get('z')), new DecompressionStream('deflate-raw'));
      const data = JSON.parse(new TextDecoder().decode(json));
      if (typeof data?.src === 'string') return { source: data.src, input: typeof data.in === 'string' ? data.in : '' };
    } else if (fields.has('src')) {
      const text = (field) => new TextDecoder().decode(fromBase64url(field));
      return { source: text(fields.get('src')), input: text(fields.get('in') ?? '') };
    }
  } catch {
    // a damaged link opens nothing
  }
  return null;
}

function readJson(key) {
  try {
    return JSON.parse(localStorage.getItem(key));
  } catch {
    return null;
  }
}

function writeJson(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false; // storage full or disabled
  }
}

// The work in progress this browser kept, or null.
export function loadKept() {
  const kept = readJson(KEY);
  return typeof kept?.source === 'string' ? { source: kept.source, input: kept.input ?? '' } : null;
}

// Keeps the work in progress in this browser and in the page's own link. Compressing takes a
// moment: a later call's link wins over an earlier one still on its way.
let keeping = 0;
export async function keep(source, input) {
  writeJson(KEY, { source, input });
  const mine = ++keeping;
  const fragment = await linkFragment(source, input);
  if (mine === keeping) history.replaceState(null, '', `#${fragment}`);
}

// The saved programs, [{ name, source, input }] in the order of their names.
export function savedPrograms() {
  const list = readJson(SAVED_KEY);
  return Array.isArray(list) ? list.filter((p) => typeof p?.name === 'string' && typeof p.source === 'string') : [];
}

// Saves a program under name, in place of one of that name; false when storage refused it.
export function saveProgram(name, source, input) {
  const list = savedPrograms().filter((p) => p.name !== name);
  list.push({ name, source, input });
  list.sort((a, b) => a.name.localeCompare(b.name));
  return writeJson(SAVED_KEY, list);
}

export function deleteProgram(name) {
  writeJson(SAVED_KEY, savedPrograms().filter((p) => p.name !== name));
}

// The page's own settings (the colour theme), by name.
export function loadSetting(name) {
  return readJson(SETTINGS_KEY)?.[name] ?? null;
}

export function keepSetting(name, value) {
  writeJson(SETTINGS_KEY, { ...readJson(SETTINGS_KEY), [name]: value });
}
