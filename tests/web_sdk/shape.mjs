// The shape of a page API on a window object: each __MORVANE_* global with, for a function, its parameter
// count and whether a call gives back a promise or nothing; for an object, the same for each member.
export function shapeOf(w) {
  const shape = {};
  for (const name of Object.keys(w).filter((k) => k.startsWith('__MORVANE_'))) {
    const value = w[name];
    if (typeof value === 'function') {
      shape[name] = { params: value.length, returns: answerKind(value(1, 2)) };
    } else if (value !== null && typeof value === 'object') {
      shape[name] = {};
      for (const [member, fn] of Object.entries(value)) {
        shape[name][member] = { params: fn.length, returns: answerKind(fn.call(value, 'x', 1)) };
      }
    } else {
      shape[name] = typeof value;
    }
  }
  return shape;
}

function answerKind(result) {
  if (result === undefined) return 'nothing';
  if (typeof result?.then === 'function') {
    result.then(null, () => {}); // only its kind matters here
    return 'promise';
  }
  return typeof result;
}
