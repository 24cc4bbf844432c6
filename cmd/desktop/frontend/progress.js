// Long work shows that it is alive: while it runs, its status line carries a turning mark and the
// time since it began. The line's text stays whatever the work reports; the mark and the time are
// drawn beside it by the style sheet.

const running = new Map();

function elapsedText(started) {
  const seconds = Math.floor((Date.now() - started) / 1000);
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${String(seconds % 60).padStart(2, '0')} s`;
}

function show(line, started) {
  line.dataset.elapsed = elapsedText(started);
}

// Marks the status line with this id as working (or not). Marking a line that already works keeps
// its start time.
export function working(id, on) {
  const line = document.getElementById(id);
  if (!line) return;
  const current = running.get(id);
  if (on && !current) {
    const started = Date.now();
    line.classList.add('working');
    show(line, started);
    running.set(id, { started, timer: setInterval(() => show(line, started), 1000) });
  } else if (!on && current) {
    clearInterval(current.timer);
    running.delete(id);
    line.classList.remove('working');
    delete line.dataset.elapsed;
  }
}

// Whether the status line with this id is marked as working.
export function isWorking(id) {
  return running.has(id);
}
