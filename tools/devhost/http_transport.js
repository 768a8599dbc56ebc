// The loopback test host's transport for the page runtime: calls are POSTs
// to /bridge/call, events arrive on one EventSource at /bridge/events, where
// each event is a named Server-Sent Event whose data is the JSON payload.
(function () {
  let host = null;
  let source = null;

  function events() {
    if (!source) source = new EventSource("/bridge/events");
    return source;
  }

  return {
    send: function (id, method, args) {
      fetch("/bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ method: method, args: args }),
      })
        .then(function (response) {
          return response.json();
        })
        .then(
          function (answer) {
            host.settle(id, answer);
          },
          function (err) {
            host.settle(id, { error: String(err && err.message ? err.message : err) });
          },
        );
    },
    watch: function (name) {
      events().addEventListener(name, function (event) {
        host.deliver(name, JSON.parse(event.data));
      });
    },
    start: function (side) {
      host = side;
      events();
    },
  };
})()
