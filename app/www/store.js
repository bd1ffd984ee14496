// What the panels share: a tiny publish/subscribe channel. Panels never call into each other to
// say that something changed; they publish a topic and whoever shows that thing subscribes.
// Listeners run at once, in the order they subscribed, so the page is up to date when
// publish() returns.
//
// Topics:
//   'key'   the transcription key is known to be stored (true), missing (false) or unknown (null)
//   'view'  the visible tab changed: 'cut' or 'subs'

const listeners = new Map();

export function subscribe(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
  return () => listeners.get(topic).delete(fn);
}

export function publish(topic, detail) {
  for (const fn of listeners.get(topic) ?? []) fn(detail);
}
