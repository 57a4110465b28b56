// The picture of a playing song on the page's canvas: the place in the song,
// a header for each channel with its number, its mute or solo mark and its
// level, and the pattern around the playing row in the song's own notation,
// the playing row in the middle. Channels that do not fit scroll so that the
// chosen one stays in view.
'use strict';

const playerView = (() => {
  const colours = {
    back: '#0b0d12', band: '#161a22', text: '#c8ccd4', dim: '#596070', row: '#27314a', rowText: '#ffffff',
    beat: '#12151c', meter: '#6fcf6f', meterHot: '#e8c547', muted: '#e06c6c', solo: '#6ca8e0', cursor: '#3d4b6b',
  };

  // The widest form of a cell that lets every channel (or as many as can
  // be) fit: note, instrument, volume and effect; note and instrument; note.
  function cellForm(cell, form) {
    if (form === 2) return cell;
    const parts = cell.split(' ');
    return form === 1 ? parts[0] + ' ' + parts[1] : parts[0];
  }

  // Draws `s` (the player's place) into the 2D context `c` of w x h device
  // pixels; returns where the channel headers are, for clicks:
  // {top, bottom, columns: [{left, right, channel}]}.
  function draw(c, w, h, s, ui) {
    const scale = ui.scale || 1;
    c.fillStyle = colours.back;
    c.fillRect(0, 0, w, h);
    const hits = { top: 0, bottom: 0, columns: [] };
    if (!s || !s.loaded) return hits;
    const size = Math.max(9, Math.round(12 * scale));
    c.font = size + 'px ui-monospace, "DejaVu Sans Mono", monospace';
    c.textBaseline = 'middle';
    const cw = c.measureText('0').width;
    const line = Math.round(size * 1.35);
    const pad = Math.round(6 * scale);

    // The place.
    c.fillStyle = colours.band;
    c.fillRect(0, 0, w, line + pad);
    c.fillStyle = colours.text;
    const wide = w > 60 * cw;
    const place = wide ? 'order ' + s.order + '/' + s.orders + '  pattern ' + s.pattern + '  row ' + s.row +
                         '  speed ' + s.speed + '  tempo ' + s.tempo
                       : 'ord ' + s.order + '/' + s.orders + ' pat ' + s.pattern + ' row ' + s.row + ' voices ' + s.voices;
    c.fillText(place, pad, (line + pad) / 2);
    const voices = 'voices ' + s.voices + '  channels ' + s.channels;
    const voicesWidth = c.measureText(voices).width;
    if (c.measureText(place).width + voicesWidth + 4 * pad < w) {
      c.fillStyle = colours.dim;
      c.fillText(voices, w - pad - voicesWidth, (line + pad) / 2);
    }

    // Which channels fit, in which form.
    const label = 4 * cw;
    const room = w - label - pad;
    let form = 2, width = 0;
    for (form = 2; form >= 0; form--) {
      width = ([3, 6, 14][form] + 1) * cw;
      if (width * s.channels <= room || form === 0) break;
    }
    width = Math.max(width, Math.min(room / Math.max(1, s.channels), 22 * cw));
    const fit = Math.max(1, Math.floor(room / width));
    let first = 0;
    if (s.channels > fit) first = Math.min(Math.max(0, ui.cursor - Math.floor(fit / 2)), s.channels - fit);
    const shown = Math.min(fit, s.channels - first);

    // The channel headers: number, mark, level.
    const headTop = line + pad;
    const headHeight = Math.round(line * 1.9);
    hits.top = headTop;
    hits.bottom = headTop + headHeight;
    for (let i = 0; i < shown; i++) {
      const ch = first + i;
      const x = label + i * width;
      const muted = s.muted[ch] === 1;
      const solo = ui.solo === ch;
      c.fillStyle = ch === ui.cursor ? colours.cursor : colours.band;
      c.fillRect(x + 1, headTop + 1, width - 2, headHeight - 2);
      c.fillStyle = solo ? colours.solo : (muted ? colours.muted : colours.text);
      c.fillText(String(ch + 1).padStart(2, ' ') + (solo ? ' S' : (muted ? ' M' : '')), x + cw / 2, headTop + line / 2 + 2);
      const level = Math.min(64, s.levels[ch] || 0) / 64;
      const meterWidth = (width - cw) * level;
      c.fillStyle = colours.back;
      c.fillRect(x + cw / 2, headTop + line + 2, width - cw, line * 0.6);
      c.fillStyle = level > 0.85 ? colours.meterHot : colours.meter;
      if (!muted) c.fillRect(x + cw / 2, headTop + line + 2, meterWidth, line * 0.6);
      hits.columns.push({ left: x, right: x + width, channel: ch });
    }
    if (first > 0 || first + shown < s.channels) {
      c.fillStyle = colours.dim;
      c.fillText((first + 1) + '-' + (first + shown), 2, headTop + line / 2 + 2);
    }

    // The pattern, the playing row in the middle.
    const top = headTop + headHeight + 2;
    const rowsRoom = Math.max(1, Math.floor((h - top) / line));
    const middle = Math.floor(rowsRoom / 2);
    for (let k = 0; k < rowsRoom; k++) {
      const r = s.row - middle + k;
      const index = r - s.firstRow;
      if (index < 0 || index >= s.lines.length) continue;
      const y = top + k * line;
      if (r === s.row) { c.fillStyle = colours.row; c.fillRect(0, y, w, line); }
      else if (r % 4 === 0) { c.fillStyle = colours.beat; c.fillRect(0, y, w, line); }
      c.fillStyle = r === s.row ? colours.rowText : colours.dim;
      c.fillText(String(r).padStart(3, ' '), 0, y + line / 2);
      const cells = s.lines[index];
      for (let i = 0; i < shown; i++) {
        const ch = first + i;
        const cell = cells[ch] || '';
        c.fillStyle = r === s.row ? colours.rowText : (s.muted[ch] === 1 ? colours.dim : colours.text);
        c.fillText(cellForm(cell, form), label + i * width + cw / 2, y + line / 2);
      }
    }
    return hits;
  }

  return { draw };
})();
