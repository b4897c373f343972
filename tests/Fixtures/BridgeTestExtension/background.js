// Drives the nelva-bridge native-messaging host the way the product's extension does: a greeting
// through a one-shot message, then call messages over a long-lived port. The replies it gets are
// sent back, as the text of one last caption, so that the test reads them from the call inbox
// without any other channel.

const host = "app.nelva.bridge";

const portMessages = [
  {kind: "caption", id: "c1", name: "Ana Ruiz", text: "Hello from the browser", start: 1700000000000,
   end: 1700000001500.5, platform: "meet"},
  {kind: "participants", names: ["Ana Ruiz", "রহিম"], selfName: "Me", platform: "meet"},
  {kind: "Caption", text: "a kind written with a capital letter"},
  {kind: "caption", id: "c2", name: "রহিম", text: "দুই লাইন\nsecond line", start: 1700000002000},
  {kind: "left", platform: "meet"},
];

function describe(error) {
  return {error: String(error && error.message ? error.message : error)};
}

async function greet() {
  try {
    return await chrome.runtime.sendNativeMessage(host, {kind: "hello", version: "test-1.0",
                                                         platform: "meet"});
  } catch (error) {
    return describe(error);
  }
}

function exchange(port, message) {
  return new Promise((resolve) => {
    const onReply = (reply) => {
      port.onMessage.removeListener(onReply);
      resolve(reply);
    };
    port.onMessage.addListener(onReply);
    try {
      port.postMessage(message);
    } catch (error) {
      port.onMessage.removeListener(onReply);
      resolve(describe(error));
    }
  });
}

async function run() {
  const report = {hello: await greet(), port: []};
  const port = chrome.runtime.connectNative(host);
  const lost = new Promise((resolve) => {
    port.onDisconnect.addListener(() => {
      resolve(describe(chrome.runtime.lastError || "disconnected"));
    });
  });
  for (const message of portMessages) {
    report.port.push(await Promise.race([
      exchange(port, message),
      lost,
      new Promise((resolve) => setTimeout(() => resolve({error: "no reply"}), 10000)),
    ]));
  }
  // Also in the browser's log, for when the host cannot be reached at all.
  console.log("nelva-bridge test report: " + JSON.stringify(report));
  try {
    port.postMessage({kind: "caption", id: "report", name: "test extension",
                      text: JSON.stringify(report)});
  } catch (error) {
    return;
  }
  // Give the host the time to store the last caption before the port closes its input.
  await Promise.race([
    new Promise((resolve) => port.onMessage.addListener(resolve)),
    new Promise((resolve) => setTimeout(resolve, 10000)),
  ]);
  port.disconnect();
}

run();
