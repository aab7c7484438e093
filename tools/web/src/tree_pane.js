// The tree pane: the chosen function's tree drawn by tree.js, with the ways to read a large
// one: zoom (the buttons, Ctrl+wheel about the pointer), fit to the pane, pan (drag or
// scroll), fold a list by clicking the Cell that holds it, and find Atoms by name or text, a
// found Cell's folded lists opened.
import { drawTree, reachable } from './tree.js';

const $ = (id) => document.getElementById(id);
const ZOOM_STEP = 1.25;
const MIN_ZOOM = 0.02;
const MAX_ZOOM = 4;

export function createTreePane(compiler) {
  const picture = $('tree-picture');
  const menu = $('tree-function');
  let compiled = null;
  let tree = null; // { index, words, cells, root, parent } of the chosen function
  let folded = new Set();
  let found = [];
  let foundAt = -1;
  let zoom = 1;
  let size = null; // the picture's size at zoom 1
  let drawnKey = '';
  let decorate = null; // marks put on the picture after each showing (the replay's)

  const visible = () => picture.closest('.pane').classList.contains('active');

  // The menu keeps the chosen name while that function exists.
  function update(result) {
    compiled = result;
    const chosen = menu.value || 'main';
    menu.replaceChildren();
    for (const f of compiled.functions) {
      const option = new Option(f.name, f.name);
      option.dataset.index = f.index;
      menu.appendChild(option);
    }
    if (compiled.functions.some((f) => f.name === chosen)) menu.value = chosen;
    tree = null;
    if (visible()) show();
  }

  function load() {
    const option = menu.selectedOptions[0];
    const index = Number(option.dataset.index);
    if (tree?.index === index) return;
    const { words, cells } = compiler.tree(index);
    const same = tree && tree.words.length === words.length && tree.words.every((w, k) => w === words[k]);
    if (!same) {
      folded = new Set();
      found = [];
      const parent = new Map();
      for (const [n, { car, cdr }] of cells) {
        if (car > 0) parent.set(car, n);
        if (cdr > 0) parent.set(cdr, n);
      }
      tree = { index, words, cells, root: words[0] ?? 0, parent };
      find();
    } else {
      tree.index = index;
    }
  }

  function show() {
    const option = menu.selectedOptions[0];
    if (!compiled?.ok || !option) {
      picture.replaceChildren();
      drawnKey = '';
      tree = null;
      $('tree-info').textContent = compiled?.ok ? 'no function' : 'no tree: the source did not compile';
      return;
    }
    load();
    const key = `${tree.words.join(',')}|${[...folded].join(',')}|${found.join(',')}`;
    if (key !== drawnKey) {
      size = drawTree(picture, tree.cells, tree.root, { zoom, folded, found: new Set(found) });
      drawnKey = key;
    }
    const hidden = [...folded].reduce((n, c) => n + reachable(tree.cells, tree.cells.get(c).car).size, 0);
    $('tree-info').textContent =
      `${tree.cells.size} Cells from Node ${tree.root}, as "a.obj" holds them after resolution` +
      (hidden ? `; ${hidden} folded away` : '');
    decorate?.(picture, tree.root);
  }

  // Shows the function called name, when there is one.
  function choose(name) {
    if (![...menu.options].some((o) => o.value === name)) return;
    menu.value = name;
    if (visible()) show();
  }

  function setZoom(next, about = null) {
    const svg = picture.querySelector('svg');
    if (!svg || !size) return;
    next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, next));
    // The point under the pointer (or the pane's centre) stays where it is.
    const box = picture.getBoundingClientRect();
    const at = about ?? { x: box.left + picture.clientWidth / 2, y: box.top + picture.clientHeight / 2 };
    const px = (picture.scrollLeft + at.x - box.left) / zoom;
    const py = (picture.scrollTop + at.y - box.top) / zoom;
    zoom = next;
    svg.setAttribute('width', size.width * zoom);
    svg.setAttribute('height', size.height * zoom);
    picture.scrollLeft = px * zoom - (at.x - box.left);
    picture.scrollTop = py * zoom - (at.y - box.top);
    $('tree-zoom').textContent = `${Math.round(zoom * 100)}%`;
  }

  function fit() {
    if (!size) return;
    setZoom(Math.min(MAX_ZOOM, picture.clientWidth / size.width, picture.clientHeight / size.height));
    picture.scrollLeft = picture.scrollTop = 0;
  }

  // Marks the Cells whose Atom text or callee holds the text of the find box, and opens the
  // folded lists above them.
  function find() {
    const text = $('tree-find').value.trim().toLowerCase();
    found = [];
    foundAt = -1;
    if (text && tree) {
      for (const [n, cell] of tree.cells) {
        if (cell.car < 0 && `${cell.text} ${cell.callee}`.toLowerCase().includes(text)) found.push(n);
      }
      for (const n of found) {
        for (let up = tree.parent.get(n); up !== undefined; up = tree.parent.get(up)) folded.delete(up);
      }
    }
    $('tree-found').textContent = text ? `${found.length} found` : '';
  }

  function next() {
    if (found.length === 0) return;
    foundAt = (foundAt + 1) % found.length;
    const box = picture.querySelector(`g[data-cell="${found[foundAt]}"]`);
    box?.scrollIntoView({ block: 'center', inline: 'center' });
    for (const g of picture.querySelectorAll('g.current')) g.classList.remove('current');
    box?.classList.add('current');
  }

  menu.addEventListener('change', show);
  $('tree-in').addEventListener('click', () => setZoom(zoom * ZOOM_STEP));
  $('tree-out').addEventListener('click', () => setZoom(zoom / ZOOM_STEP));
  $('tree-actual').addEventListener('click', () => setZoom(1));
  $('tree-fit').addEventListener('click', fit);
  $('tree-find').addEventListener('input', () => {
    find();
    show();
  });
  $('tree-find').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      next();
    }
  });
  picture.addEventListener(
    'wheel',
    (event) => {
      if (!event.ctrlKey) return; // a plain wheel scrolls
      event.preventDefault();
      setZoom(zoom * (event.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP), { x: event.clientX, y: event.clientY });
    },
    { passive: false },
  );
  picture.addEventListener('click', (event) => {
    const g = event.target.closest?.('g[data-holds]');
    if (!g || picture.dataset.dragged) return;
    const n = Number(g.dataset.cell);
    if (!folded.delete(n)) folded.add(n);
    show();
  });
  // Dragging the picture pans it; a drag is not a click.
  picture.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const start = { x: event.clientX, y: event.clientY, left: picture.scrollLeft, top: picture.scrollTop };
    delete picture.dataset.dragged;
    const move = (e) => {
      const dx = e.clientX - start.x;
      const dy = e.clientY - start.y;
      if (Math.abs(dx) + Math.abs(dy) > 4) picture.dataset.dragged = '1';
      picture.scrollLeft = start.left - dx;
      picture.scrollTop = start.top - dy;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setTimeout(() => delete picture.dataset.dragged, 0);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });

  return {
    update,
    show,
    choose,
    zoom: () => zoom,
    shown: () => menu.value,
    decorate(fn) {
      decorate = fn;
      if (visible() && tree) fn(picture, tree.root);
    },
  };
}
