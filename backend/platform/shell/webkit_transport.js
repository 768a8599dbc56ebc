// The desktop window's transport for the page runtime: calls are posted to
// the web view's "nivra" message handler; the shell answers and delivers
// events by evaluating window.__nivraHost.settle(...) and .deliver(...) on
// the UI thread.
//
// Every call id carries a token of this document, so an answer that arrives
// after a reload cannot settle a call of the new document that happens to
// have the same number.
(function () {
  const token = Math.random().toString(36).slice(2) + Date.now().toString(36);
  return {
    send: function (id, method, args) {
      window.webkit.messageHandlers.nivra.postMessage(
        JSON.stringify({ id: token + ":" + id, method: method, args: args }),
      );
    },
    watch: function () {},
    start: function (host) {
      Object.defineProperty(window, "__nivraHost", {
        value: Object.freeze({
          settle: function (taggedId, answer) {
            const colon = String(taggedId).lastIndexOf(":");
            if (String(taggedId).slice(0, colon) !== token) return;
            host.settle(Number(String(taggedId).slice(colon + 1)), answer);
          },
          deliver: host.deliver,
        }),
        enumerable: false,
      });
    },
  };
})()
