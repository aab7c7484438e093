// Draws a function's tree as boxes and arrows: one box per Cell, made of its car half (an
// Atom's listing text, a dot with an arrow to the list it holds, or a slash for nil) and its
// cdr half (a dot with an arrow to the next Cell of the list, or a slash at the end).
//
// A list that fits in a row runs left to right, the lists its Cells hold one row below; a
// wider one runs top to bottom, each held list to the right of its Cell, the way an indented
// listing would show it. The cdr half lies on the side of the next Cell, so no arrow crosses
// a box: right of the car half in a row, below it in a column. Cells reached a second way
// (never in a compiled tree) get a dashed arrow instead of a second box. Everything is
// computed with explicit stacks: trees may nest very deep.
//
// A folded Cell's list is not drawn: its car half says how many Cells are hidden. A call's box
// also names the function it calls. Cells found by a search are marked.

const SVG = 'http://www.w3.org/2000/svg';
export const CAR_W = 96; // wide enough for "call.99999" and "fun.255.255"
export const CAR_H = 24;
export const ROW_CDR_W = 22; // cdr half of a Cell in a row
const COLUMN_CDR_H = 12; // cdr half of a Cell in a column
const GAP_X = 26;
const GAP_Y = 18; // room for the Cell's index above its box
const ROW_SLOT_W = CAR_W + ROW_CDR_W + GAP_X;
const ROW_SLOT_H = CAR_H + GAP_Y + 14;
const COLUMN_SLOT_W = CAR_W + GAP_X;
const COLUMN_SLOT_H = CAR_H + COLUMN_CDR_H + GAP_Y;
const MAX_ROW_W = 5 * ROW_SLOT_W;
const MARGIN = 16;

export const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// One SVG element as text; content is markup already.
function tag(name, attributes, content = null) {
  let text = `<${name}`;
  for (const [k, v] of Object.entries(attributes)) text += ` ${k}="${v}"`;
  return content === null ? `${text}/>` : `${text}>${content}</${name}>`;
}

// Places every Cell: { position: Map Cell -> { x, y, column }, next, held, width, height }.
// next maps a Cell to the Cell after it in its list; held(n) is the list placed for the car of
// n, when n is the Cell that holds it.
function layout(cells, root, folded) {
  const placed = new Set();
  const next = new Map();
  const lists = []; // pre-order: a list before the lists its Cells hold
  const listAt = new Map();
  const stack = [{ start: root, owner: 0 }];
  while (stack.length > 0) {
    const { start, owner } = stack.pop();
    if (placed.has(start)) continue;
    const spine = [];
    for (let n = start; cells.has(n) && !placed.has(n); n = cells.get(n).cdr) {
      placed.add(n);
      if (spine.length > 0) next.set(spine[spine.length - 1], n);
      spine.push(n);
    }
    const list = { cells: spine, owner, column: false, x: 0, y: 0, w: 0, h: 0 };
    lists.push(list);
    listAt.set(start, list);
    for (let k = spine.length - 1; k >= 0; --k) {
      const car = cells.get(spine[k]).car;
      if (car > 0 && cells.has(car) && !folded.has(spine[k])) stack.push({ start: car, owner: spine[k] });
    }
  }
  const held = (n) => {
    const list = listAt.get(cells.get(n).car);
    return list && list.owner === n ? list : null;
  };

  // Sizes from the innermost lists out: a row when it fits, a column otherwise.
  for (let k = lists.length - 1; k >= 0; --k) {
    const list = lists[k];
    const children = list.cells.map(held);
    const rowW = children.reduce((w, c) => w + Math.max(ROW_SLOT_W, c?.w ?? 0), 0);
    if (rowW <= MAX_ROW_W) {
      list.w = rowW;
      list.h = ROW_SLOT_H + children.reduce((h, c) => Math.max(h, c?.h ?? 0), 0);
    } else {
      list.column = true;
      list.w = children.reduce((w, c) => Math.max(w, c ? COLUMN_SLOT_W + c.w : COLUMN_SLOT_W), 0);
      list.h = children.reduce((h, c) => h + Math.max(COLUMN_SLOT_H, c?.h ?? 0), 0);
    }
  }

  const position = new Map();
  if (lists.length > 0) [lists[0].x, lists[0].y] = [MARGIN, MARGIN];
  for (const list of lists) {
    let { x, y } = list;
    for (const n of list.cells) {
      position.set(n, { x, y, column: list.column });
      const child = held(n);
      if (list.column) {
        if (child) [child.x, child.y] = [x + COLUMN_SLOT_W, y];
        y += Math.max(COLUMN_SLOT_H, child?.h ?? 0);
      } else {
        if (child) [child.x, child.y] = [x, y + ROW_SLOT_H];
        x += Math.max(ROW_SLOT_W, child?.w ?? 0);
      }
    }
  }
  const width = (lists[0]?.w ?? 0) + 2 * MARGIN;
  const height = (lists[0]?.h ?? 0) + 2 * MARGIN;
  return { position, next, held, width, height };
}

// Cells reached from start through car and cdr, start included.
export function reachable(cells, start) {
  const seen = new Set();
  const stack = [start];
  while (stack.length > 0) {
    const n = stack.pop();
    if (seen.has(n) || !cells.has(n)) continue;
    seen.add(n);
    const { car, cdr } = cells.get(n);
    if (car > 0) stack.push(car);
    stack.push(cdr);
  }
  return seen;
}

const NAME_CHARS = 13; // a callee's name that fits under its call

function describe(n, cell) {
  const calls = cell.callee ? ` (calls ${cell.callee})` : '';
  const car = cell.car < 0 ? `Atom ${cell.text}${calls}` : cell.car === 0 ? 'nil' : `Cell ${cell.car}`;
  const cdr = cell.cdr === 0 ? 'nil' : `Cell ${cell.cdr}`;
  return `Cell ${n}: car ${car}, cdr ${cdr}`;
}

// The two halves of a Cell's box, relative to its corner: { x, y, w, h } each.
function halves(column) {
  return column
    ? { car: { x: 0, y: 0, w: CAR_W, h: CAR_H }, cdr: { x: 0, y: CAR_H, w: CAR_W, h: COLUMN_CDR_H } }
    : { car: { x: 0, y: 0, w: CAR_W, h: CAR_H }, cdr: { x: CAR_W, y: 0, w: ROW_CDR_W, h: CAR_H } };
}

const centre = (half) => ({ x: half.x + half.w / 2, y: half.y + half.h / 2 });

// Replaces the contents of container with the picture of the tree at root; zoom scales it.
// folded and found are Sets of Cells. Returns the picture's size at zoom 1. The picture is
// written as one SVG text: far quicker than making its elements one by one.
export function drawTree(container, cells, root, { zoom = 1, folded = new Set(), found = new Set() } = {}) {
  const { position, next, held, width, height } = layout(cells, root, folded);
  const arrows = [];
  const boxes = [];
  const arrow = (from, to, shared) => {
    const d = shared
      ? `M${from.x},${from.y} C${from.x + 60},${from.y - 40} ${to.x - 60},${to.y - 40} ${to.x},${to.y}`
      : `M${from.x},${from.y} L${to.x},${to.y}`;
    const kind = shared ? 'arrow shared' : 'arrow';
    arrows.push(tag('path', { d, class: kind, 'marker-end': 'url(#arrow-head)' }));
  };
  const slash = (half) =>
    tag('line', {
      class: 'nil',
      x1: half.x + 3,
      y1: half.y + half.h - 3,
      x2: half.x + half.w - 3,
      y2: half.y + 3,
    });
  const dot = (half) => tag('circle', { class: 'pointer', cx: centre(half).x, cy: centre(half).y, r: 3 });

  for (const [n, cell] of cells) {
    const at = position.get(n);
    if (!at) continue;
    const { car, cdr } = halves(at.column);
    const parts = [
      tag('title', {}, escape(describe(n, cell))),
      tag('rect', { class: 'cell-box', width: cdr.x + cdr.w, height: cdr.y + cdr.h }),
      tag('rect', { class: 'car-half', x: 0.6, y: 0.6, width: car.w - 1.2, height: car.h - 1.2 }),
      tag('line', {
        class: 'divider',
        ...(at.column
          ? { x1: 0, y1: CAR_H, x2: CAR_W, y2: CAR_H }
          : { x1: CAR_W, y1: 0, x2: CAR_W, y2: CAR_H }),
      }),
      tag('text', { class: 'cell-index', x: 0, y: -3 }, String(n)),
    ];

    const middle = { x: centre(car).x, 'text-anchor': 'middle' };
    if (cell.car < 0 && cell.callee) {
      const name = cell.callee.length > NAME_CHARS ? `${cell.callee.slice(0, NAME_CHARS - 1)}…` : cell.callee;
      parts.push(tag('text', { class: 'atom-text', ...middle, y: 11 }, escape(cell.text)));
      parts.push(tag('text', { class: 'callee', ...middle, y: 21 }, escape(name)));
    } else if (cell.car < 0) {
      parts.push(tag('text', { class: 'atom-text', ...middle, y: centre(car).y + 4 }, escape(cell.text)));
    } else if (cell.car === 0) {
      parts.push(slash(car));
    } else if (folded.has(n)) {
      const hidden = reachable(cells, cell.car).size;
      parts.push(tag('text', { class: 'fold-text', ...middle, y: centre(car).y + 4 }, `+${hidden} Cells`));
    } else {
      parts.push(dot(car));
      const to = position.get(cell.car);
      if (to) {
        const from = { x: at.x + centre(car).x, y: at.y + centre(car).y };
        if (!held(n)) arrow(from, { x: to.x, y: to.y }, true);
        else if (at.column) arrow(from, { x: to.x, y: to.y + CAR_H / 2 }, false);
        else arrow(from, { x: to.x + CAR_W / 2, y: to.y }, false);
      }
    }

    if (cell.cdr === 0) {
      parts.push(slash(cdr));
    } else {
      parts.push(dot(cdr));
      const to = position.get(cell.cdr);
      if (to) {
        const from = { x: at.x + centre(cdr).x, y: at.y + centre(cdr).y };
        if (next.get(n) !== cell.cdr) arrow(from, { x: to.x, y: to.y }, true);
        else if (at.column) arrow(from, { x: from.x, y: to.y }, false);
        else arrow(from, { x: to.x, y: to.y + CAR_H / 2 }, false);
      }
    }
    let kind = cell.car >= 0 ? 'cell' : cell.text.startsWith('fun.') ? 'cell atom fun' : 'cell atom';
    if (folded.has(n)) kind += ' folded';
    if (found.has(n)) kind += ' found';
    const foldable = cell.car > 0 && cells.has(cell.car) ? { 'data-holds': cell.car } : {};
    boxes.push(
      tag('g', { class: kind, 'data-cell': n, ...foldable, transform: `translate(${at.x},${at.y})` }, parts.join('')),
    );
  }

  const head = tag('path', { d: 'M0,0 L8,4 L0,8 z', class: 'pointer' });
  const marker = tag(
    'marker',
    {
      id: 'arrow-head',
      viewBox: '0 0 8 8',
      refX: 8,
      refY: 4,
      markerWidth: 7,
      markerHeight: 7,
      orient: 'auto-start-reverse',
    },
    head,
  );
  container.innerHTML = tag(
    'svg',
    { xmlns: SVG, width: width * zoom, height: height * zoom, viewBox: `0 0 ${width} ${height}`, role: 'img',
      'aria-label': `the tree: ${position.size} Cells drawn` },
    tag('defs', {}, marker) +
      tag('g', { class: 'arrows' }, arrows.join('')) +
      tag('g', { class: 'cells' }, boxes.join('')),
  );
  return { width, height };
}
