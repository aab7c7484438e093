// The source and the input kept across reloads (localStorage) and in the link (the URL
// fragment: #src=...&in=..., each the UTF-8 text in base64url). A link's fragment wins over
// what this browser kept.
const KEY = 'treevm-playground';

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function toBase64url(text) {
  const plain = toBase64(new TextEncoder().encode(text));
  return plain.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

export function linkFragment(source, input) {
  const fields = `src=${toBase64url(source)}`;
  return input ? `${fields}&in=${toBase64url(input)}` : fields;
}

// { source, input } from the link, else from this browser, else null.
export function loadKept() {
  const fields = new URLSearchParams(location.hash.slice(1));
  if (fields.has('src')) {
    try {
      return { source: fromBase64url(fields.get('src')), input: fromBase64url(fields.get('in') ?? '') };
    } catch {
      // a damaged link falls back to what this browser kept
    }
  }
  try {
    const kept = JSON.parse(localStorage.getItem(KEY));
    if (typeof kept?.source === 'string') return { source: kept.source, input: kept.input ?? '' };
  } catch {
    // nothing usable kept
  }
  return null;
}

// Keeps the source and input in this browser and in the page's own link.
export function keep(source, input) {
  try {
    localStorage.setItem(KEY, JSON.stringify({ source, input }));
  } catch {
    // storage full or disabled: the link still holds the source
  }
  history.replaceState(null, '', `#${linkFragment(source, input)}`);
}
