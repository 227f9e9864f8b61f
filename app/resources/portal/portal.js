// Shared by the demo portal's pages. The program serves this file after a first line that
// sets window.demoAutoplay.
var portal = (function () {
  var waiting = null;
  return {
    autoplay: !!window.demoAutoplay,
    // Tells the program what the page shows; it prints each line in its journal. then, if
    // given, runs once the program has the line (or the report failed): what the page does
    // next, a call of native code above all, comes after it in the journal.
    report: function (line, then) {
      var done = false;
      var next = function () {
        if (!done && then) {
          done = true;
          then();
        }
      };
      try {
        var request = new XMLHttpRequest();
        request.open('POST', '/demo/report', true);
        request.setRequestHeader('Content-Type', 'text/plain; charset=utf-8');
        // The program takes reports only from the pages it served in this run.
        var token = document.querySelector('meta[name="demo-report-token"]');
        request.setRequestHeader('X-Demo-Report-Token', token ? token.content : '');
        request.onloadend = next;
        request.send(line);
      } catch (e) {
        next();
      }
    },
    answered: function (id) {
      if (waiting && waiting.id === id) {
        clearTimeout(waiting.timer);
        var then = waiting.then;
        waiting = null;
        setTimeout(then, 100);
      }
    },
    // Runs then once the answer for id arrived, or after ms in any case. An action without an
    // answer (a hand-off) is waited for from the moment the page takes it (acted), not from the
    // tap: its question's report may take longer than the wait on a busy machine, and what
    // comes next must not reach the journal before the action does.
    waitFor: function (id, ms, then) {
      var entry = { id: id, then: then };
      entry.start = function () {
        entry.timer = setTimeout(function () {
          if (waiting === entry) waiting = null;
          then();
        }, ms);
      };
      waiting = entry;
      if (id) entry.start();
    },
    acted: function () {
      if (waiting && !waiting.id && waiting.start && !waiting.timer) waiting.start();
    }
  };
})();
