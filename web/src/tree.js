// Draws a function's tree as boxes and arrows: one box per Cell, split into its car half
// (an Atom's listing text, a dot with an arrow down to the list it holds, or a slash for nil)
// and its cdr half (an arrow to the next Cell of the list, or a slash at the end). Each list
// runs left to right on one row, the lists its Cells hold one row below, each as wide as it
// needs. Cells reached a second way (never in a compiled tree) get a dashed arrow instead of
// a second box. Everything is computed with explicit stacks: trees may nest very deep.

const SVG = 'http://www.w3.org/2000/svg';
const CAR_W = 96;
const CDR_W = 22;
const BOX_H = 24;
const SLOT_W = CAR_W + CDR_W + 26; // a Cell and the arrow to the next one
const ROW_H = BOX_H + 34;
const MARGIN = 16;

function element(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

// The lists of the tree in pre-order, each { cells, owner, depth, x, y, width }: owner is the
// Cell whose car holds the list (0 for the root list).
function layout(cells, root) {
  const placed = new Set();
  const next = new Map(); // Cell -> the Cell after it in its list's row
  const lists = [];
  const listAt = new Map();
  const stack = [{ start: root, owner: 0, depth: 0 }];
  while (stack.length > 0) {
    const { start, owner, depth } = stack.pop();
    if (placed.has(start)) continue;
    const spine = [];
    for (let n = start; cells.has(n) && !placed.has(n); n = cells.get(n).cdr) {
      placed.add(n);
      if (spine.length > 0) next.set(spine[spine.length - 1], n);
      spine.push(n);
    }
    const list = { cells: spine, owner, depth, x: 0, y: 0, width: 0 };
    lists.push(list);
    listAt.set(start, list);
    for (let k = spine.length - 1; k >= 0; --k) {
      const car = cells.get(spine[k]).car;
      if (car > 0 && cells.has(car)) stack.push({ start: car, owner: spine[k], depth: depth + 1 });
    }
  }
  const held = (n) => {
    const list = listAt.get(cells.get(n).car);
    return list && list.owner === n ? list : null;
  };
  const slotWidth = (n) => Math.max(SLOT_W, held(n)?.width ?? 0);
  for (let k = lists.length - 1; k >= 0; --k) {
    lists[k].width = lists[k].cells.reduce((sum, n) => sum + slotWidth(n), 0);
  }
  const position = new Map();
  if (lists.length > 0) [lists[0].x, lists[0].y] = [MARGIN, MARGIN];
  for (const list of lists) {
    let x = list.x;
    for (const n of list.cells) {
      position.set(n, { x, y: list.y });
      const child = held(n);
      if (child) [child.x, child.y] = [x, list.y + ROW_H];
      x += slotWidth(n);
    }
  }
  const depth = lists.reduce((d, list) => Math.max(d, list.depth), 0);
  const width = (lists[0]?.width ?? 0) + 2 * MARGIN;
  return { position, next, held, width, height: (depth + 1) * ROW_H + 2 * MARGIN };
}

function describe(n, cell) {
  const car = cell.car < 0 ? `Atom ${cell.text}` : cell.car === 0 ? 'nil' : `Cell ${cell.car}`;
  const cdr = cell.cdr === 0 ? 'nil' : `Cell ${cell.cdr}`;
  return `Cell ${n}: car ${car}, cdr ${cdr}`;
}

function slash(g, x) {
  element('line', { class: 'nil', x1: x + 3, y1: BOX_H - 3, x2: x + CDR_W - 3, y2: 3 }, g);
}

// Replaces the contents of container with the picture of the tree at root.
export function drawTree(container, cells, root) {
  container.replaceChildren();
  const { position, next, held, width, height } = layout(cells, root);
  const svg = element('svg', { width, height, viewBox: `0 0 ${width} ${height}` }, container);
  const defs = element('defs', {}, svg);
  const marker = element(
    'marker',
    { id: 'arrow-head', viewBox: '0 0 8 8', refX: 8, refY: 4, markerWidth: 7, markerHeight: 7,
      orient: 'auto-start-reverse' },
    defs,
  );
  element('path', { d: 'M0,0 L8,4 L0,8 z', class: 'pointer' }, marker);
  const arrows = element('g', { class: 'arrows' }, svg);
  const boxes = element('g', { class: 'cells' }, svg);

  const arrow = (x1, y1, x2, y2, shared) => {
    const d = shared
      ? `M${x1},${y1} C${x1 + 40},${y1 - 50} ${x2 - 40},${y2 - 50} ${x2},${y2}`
      : `M${x1},${y1} L${x2},${y2}`;
    element('path', { d, class: shared ? 'arrow shared' : 'arrow', 'marker-end': 'url(#arrow-head)' },
      arrows);
  };

  for (const [n, cell] of cells) {
    const at = position.get(n);
    if (!at) continue;
    const kind = cell.car < 0 ? (cell.text.startsWith('fun.') ? 'cell atom fun' : 'cell atom') : 'cell';
    const g = element('g', { class: kind, 'data-cell': n, transform: `translate(${at.x},${at.y})` },
      boxes);
    element('title', {}, g).textContent = describe(n, cell);
    element('rect', { class: 'cell-box', width: CAR_W + CDR_W, height: BOX_H }, g);
    element('rect', { class: 'car-half', x: 0.6, y: 0.6, width: CAR_W - 1.2, height: BOX_H - 1.2,
      fill: 'none' }, g);
    element('line', { class: 'divider', x1: CAR_W, y1: 0, x2: CAR_W, y2: BOX_H }, g);
    element('text', { class: 'cell-index', x: 0, y: -3 }, g).textContent = String(n);

    if (cell.car < 0) {
      element('text', { class: 'atom-text', x: CAR_W / 2, y: BOX_H / 2 + 4, 'text-anchor': 'middle' },
        g).textContent = cell.text;
    } else if (cell.car === 0) {
      element('line', { class: 'nil', x1: 3, y1: BOX_H - 3, x2: CAR_W - 3, y2: 3 }, g);
    } else {
      element('circle', { class: 'pointer', cx: CAR_W / 2, cy: BOX_H / 2, r: 3 }, g);
      const to = position.get(cell.car);
      if (to) {
        const shared = !held(n);
        arrow(at.x + CAR_W / 2, at.y + BOX_H / 2, to.x + (shared ? 0 : CAR_W / 2), to.y, shared);
      }
    }

    if (cell.cdr === 0) {
      slash(g, CAR_W);
    } else {
      element('circle', { class: 'pointer', cx: CAR_W + CDR_W / 2, cy: BOX_H / 2, r: 3 }, g);
      const to = position.get(cell.cdr);
      if (to) {
        const shared = next.get(n) !== cell.cdr;
        arrow(at.x + CAR_W + CDR_W / 2, at.y + BOX_H / 2, to.x, to.y + (shared ? 0 : BOX_H / 2),
          shared);
      }
    }
  }
  return svg;
}
