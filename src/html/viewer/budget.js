// How much one slice of drawing does before it looks at the clock or
// gives the page back: the page keeps answering while a large view is
// drawn, and a new view drops the one being drawn.
export const SLICE = Object.freeze({
  // The time one slice runs, in milliseconds.
  ms: 25,
  // The time slices run back to back while no input waits.
  longest: 100,
  // Tasks of the walk between looks at the clock.
  tasksBetweenClocks: 16,
  // Placements of one structure walked in one task (the rest is a task of
  // its own).
  placements: 20000,
  // Members of one array looked at in one task.
  arrayMembers: 4096,
  // Shapes of one structure drawn in one step of a pass.
  shapes: 20000,
  // Structures drawn (or parts of them) between looks at the clock.
  shapeStepsBetweenClocks: 16,
});
