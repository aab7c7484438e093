// The run's profile as a flame graph (d3-flame-graph): a box per call path, as wide as the
// steps taken in it and below it; clicking a box shows its function's tree.
import flamegraph from 'd3-flame-graph';
import { select } from 'd3-selection';

const CELL_HEIGHT = 18;

export function showFlame(container, profile, chooseFunction) {
  container.replaceChildren();
  const chart = flamegraph()
    .width(Math.max(240, container.clientWidth || 320))
    .cellHeight(CELL_HEIGHT)
    .transitionDuration(0)
    .title('')
    .onClick((d) => {
      if (d?.data?.node) chooseFunction(d.data.name);
    });
  select(container).datum(profile.flame).call(chart);
}
