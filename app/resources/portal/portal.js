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
    // Runs then once the answer for id arrived, or after ms in any case.
    waitFor: function (id, ms, then) {
      var entry = { id: id, then: then };
      entry.timer = setTimeout(function () {
        if (waiting === entry) waiting = null;
        then();
      }, id ? ms : 300);
      waiting = entry;
    }
  };
})();
