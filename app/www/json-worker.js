// Reads a large reply of the service off the page's thread: the text decoded and parsed here,
// and the clips' envelopes ("waveforms", 40 numbers a clip, most of a reply of 20,000 clips)
// packed into one array of numbers that moves to the page without a copy. The page would
// otherwise stop for the length of the parse, a tenth of a second or more.
self.onmessage = ({ data: { id, buffer } }) => {
  let reply;
  try {
    reply = JSON.parse(new TextDecoder().decode(buffer));
  } catch {
    self.postMessage({ id, failed: true });
    return;
  }
  const transfer = [];
  const message = { id, reply };
  // The clips as columns of numbers, and their texts only when there are any: a list of 20,000
  // objects costs the page far more to take in than three arrays of numbers.
  const clips = reply && Array.isArray(reply.clips) ? reply.clips : null;
  if (clips && clips.every((c) => c && typeof c === 'object' && ['start', 'end', 'duration'].every((k) => typeof c[k] === 'number')
      && Object.keys(c).every((k) => ['start', 'end', 'duration', 'text'].includes(k)))) {
    const column = (k) => Float64Array.from(clips, (c) => c[k]);
    message.clips = {
      start: column('start'),
      end: column('end'),
      duration: column('duration'),
      // Texts by clip, or null where the clip has no "text" member.
      texts: clips.some((c) => 'text' in c) ? clips.map((c) => ('text' in c ? c.text : null)) : null,
    };
    transfer.push(message.clips.start.buffer, message.clips.end.buffer, message.clips.duration.buffer);
    delete reply.clips;
  }
  const waves = reply && Array.isArray(reply.waveforms) ? reply.waveforms : null;
  if (!waves) {
    self.postMessage(message, transfer);
    return;
  }
  // lengths[i]: how many numbers envelope i has; -1 where the reply has none.
  const lengths = new Int32Array(waves.length);
  let total = 0;
  waves.forEach((w, i) => {
    const ok = Array.isArray(w) && w.every((v) => typeof v === 'number');
    lengths[i] = ok ? w.length : -1;
    if (ok) total += w.length;
  });
  const values = new Float64Array(total);
  let at = 0;
  waves.forEach((w, i) => {
    if (lengths[i] < 0) return;
    values.set(w, at);
    at += w.length;
  });
  delete reply.waveforms;
  message.lengths = lengths;
  message.values = values;
  self.postMessage(message, [...transfer, lengths.buffer, values.buffer]);
};
