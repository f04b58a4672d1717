// Written in at build time from the configured web application origin: https://host, no path.
const WEB_APP_ORIGIN = "@VELTO_WEB_APP_ORIGIN@";
const STATUS_TEXT = "Connecting to Velto...";
const PROBE_TIMEOUT_MS = 6000;
const RETRY_DELAY_MS = 1500;
// How long the splash stays still before its ambient motion starts (see index.css, `motion`).
const MOTION_DELAY_MS = 400;
// The cross-fade between the two layers (index.css, .screen-container).
const FADE_MS = 500;
// The card tries again by itself, at these waits and then at the last one for good: a server
// that comes back (restarted, a VPN up) is found without a click, and a machine left with the
// card wakes for it at most once in a few seconds.
const AUTO_RETRY_MS = [5000, 10000, 20000, 40000, 60000];
// The longest reason the card shows for a refused certificate.
const MAX_REASON_LENGTH = 2000;
const INSECURE_TITLE = "Connection Not Secure";

// Module preloads: fetch what the page declares with rel="modulepreload" where the engine does not
// do it itself. The splash page declares none, so this finds nothing.
(function preloadModules() {
  const relList = document.createElement("link").relList;
  if (relList && relList.supports && relList.supports("modulepreload")) return;
  const preload = (link) => {
    if (link.ep) return;
    link.ep = true;
    const options = {};
    if (link.integrity) options.integrity = link.integrity;
    if (link.referrerPolicy) options.referrerPolicy = link.referrerPolicy;
    options.credentials = link.crossOrigin === "use-credentials" ? "include"
      : link.crossOrigin === "anonymous" ? "omit" : "same-origin";
    fetch(link.href, options);
  };
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) preload(link);
  new MutationObserver((mutations) => {
    for (const mutation of mutations)
      for (const node of mutation.addedNodes)
        if (node.tagName === "LINK" && node.rel === "modulepreload") preload(node);
  }).observe(document, { childList: true, subtree: true });
})();

// An ordinary image load, so the server needs no cross-origin headers. Resolves true or false and
// never rejects; a request that hangs is abandoned after PROBE_TIMEOUT_MS.
function checkReachable() {
  return new Promise((resolve) => {
    const image = new Image();
    const timer = setTimeout(() => {
      image.onload = null;
      image.onerror = null;
      image.src = "";
      resolve(false);
    }, PROBE_TIMEOUT_MS);
    image.onload = () => {
      clearTimeout(timer);
      resolve(true);
    };
    image.onerror = () => {
      clearTimeout(timer);
      resolve(false);
    };
    // A fresh query on every check keeps a cache from answering it.
    image.src = `${WEB_APP_ORIGIN}/favicon-32x32.png?t=${Date.now()}`;
  });
}

// After start-up the window shows this page again when a page of the web application could not
// be loaded (kiln://localhost/index.html?retry=<that page>): the card at once, and Retry goes back
// to that page. Only a page of the web application is followed; anything else means its origin.
function retryTarget() {
  const wanted = new URLSearchParams(location.search).get("retry");
  if (!wanted) return null;
  try {
    const url = new URL(wanted);
    return url.origin === WEB_APP_ORIGIN ? url.href : WEB_APP_ORIGIN;
  } catch {
    return WEB_APP_ORIGIN;
  }
}
const RETRY_TARGET = retryTarget();

// What the window found out when this card's check failed (it replaces the card to say so):
// the server's certificate cannot be trusted, for this reason; or the web application is kept
// by its service worker here and can open without its server.
const PARAMS = new URLSearchParams(location.search);
const INSECURE_REASON = RETRY_TARGET ? (PARAMS.get("tls") || "").slice(0, MAX_REASON_LENGTH) : "";
const CACHED = !!RETRY_TARGET && !INSECURE_REASON && PARAMS.get("cached") === "1";

// Whether this document was reached by Back or Forward. Such an entry is a memory of how things
// stood then, not news: a card that showed then says nothing about the server now.
function returnedTo() {
  const entry = performance.getEntriesByType ? performance.getEntriesByType("navigation")[0] : null;
  if (entry) return entry.type === "back_forward";
  return performance.navigation ? performance.navigation.type === 2 : false;
}

let loadingScreen = null;
let offlineScreen = null;
let retryButton = null;
let statusText = null;
let leaving = false;
let nextText = null;
let openCachedButton = null;
// Failed checks of this document, and the timer of the next automatic one.
let failures = 0;
let autoTimer = 0;
let autoStep = 0;

// The card's document is replaced when the window learns more, and a kept application that
// cannot open after all brings the card back: what the card has done so far lives on in this
// view's session storage, so the waits go on growing and the kept application is opened by
// itself only once. A record older than the longest wait twice over is of another outage.
const MEMORY_KEY = "velto-offline-card";
const MEMORY_MS = 2 * AUTO_RETRY_MS[AUTO_RETRY_MS.length - 1];
function recall() {
  try {
    const memory = JSON.parse(sessionStorage.getItem(MEMORY_KEY) || "null");
    if (memory && typeof memory.at === "number" && Date.now() - memory.at < MEMORY_MS) {
      return { step: Number(memory.step) || 0, opened: memory.opened === true };
    }
  } catch {
    // No storage, or not ours to read: start afresh.
  }
  return { step: 0, opened: false };
}
function remember(changes) {
  try {
    const memory = { ...recall(), ...changes, at: Date.now() };
    sessionStorage.setItem(MEMORY_KEY, JSON.stringify(memory));
  } catch {
    // Without storage each card starts afresh.
  }
}

// When the page's content was parsed: the card's slide-up counts from here (see letInOffline).
let parsedAt = 0;

// Brings the offline layer into the page (index.css keeps it out until then) as it would be had
// it been there all along: the card's one slide-up, which runs while the layer is still
// invisible, is set to where it has got to since the page was parsed, and the layer's style is
// taken hidden first so that the cross-fade runs.
function letInOffline() {
  const root = document.documentElement;
  if (root.classList.contains("offline-ready")) return;
  const card = offlineScreen.querySelector(".offline-card");
  if (card) card.style.animationDelay = `${-(performance.now() - parsedAt)}ms`;
  root.classList.add("offline-ready");
  void getComputedStyle(offlineScreen).opacity;
}

// The splash again in place of the card, before the check that decides between them.
function showSplash() {
  if (!loadingScreen || !offlineScreen || !retryButton) return;
  if (!loadingScreen.classList.contains("offline-hidden")) return;
  hide(offlineScreen);
  loadingScreen.classList.remove("offline-hidden", "settled");
  retryButton.classList.remove("loading");
}

function showOffline() {
  if (loadingScreen && offlineScreen && retryButton) {
    hide(loadingScreen);
    letInOffline();
    offlineScreen.classList.remove("offline-hidden", "settled");
    retryButton.classList.remove("loading");
    scheduleAutoRetry();
  }
}

// The card as the window's findings have it; set once, as the document loads.
function describeCard() {
  const root = document.documentElement;
  if (INSECURE_REASON) {
    root.classList.add("insecure");
    const title = offlineScreen && offlineScreen.querySelector(".offline-title");
    const message = offlineScreen && offlineScreen.querySelector(".offline-message");
    if (title) title.textContent = INSECURE_TITLE;
    if (message) message.textContent = INSECURE_REASON;
    document.title = INSECURE_TITLE + " - Velto";
  } else if (CACHED) {
    root.classList.add("cached");
  }
}

// Tells the window, through this document's own address, that a check has failed and what it
// tried to reach: the window then looks at why (a certificate, a service worker) and replaces
// the card when it has more to say. The count makes each failure a change of address.
function reportFailure() {
  failures += 1;
  const target = RETRY_TARGET || WEB_APP_ORIGIN;
  const word = new URLSearchParams({ unreachable: target, n: String(failures) });
  try {
    history.replaceState(history.state, "", `${location.pathname}${location.search}#${word}`);
  } catch {
    // Without it the card stays as it is: plain, and still retrying.
  }
}

function scheduleAutoRetry() {
  clearTimeout(autoTimer);
  const wait = AUTO_RETRY_MS[Math.min(autoStep, AUTO_RETRY_MS.length - 1)];
  autoStep += 1;
  remember({ step: autoStep });
  autoTimer = setTimeout(autoRetry, wait);
  if (nextText) {
    // A clock time rather than a countdown: nothing needs redrawing until the try itself.
    const at = new Date(Date.now() + wait);
    const time = at.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    nextText.textContent = `Trying again by itself at ${time}.`;
  }
}

// A try of its own is quiet: no spinner, the card stays as it is unless the server answers.
async function autoRetry() {
  autoTimer = 0;
  if (leaving || retryButton.classList.contains("loading")) return;
  if (nextText) nextText.textContent = "Trying again…";
  await attempt();
}

function openCached() {
  leaving = true;
  clearTimeout(autoTimer);
  document.documentElement.classList.remove("motion");
  window.location.href = RETRY_TARGET || WEB_APP_ORIGIN;
}

async function attempt() {
  if (statusText) statusText.textContent = STATUS_TEXT;
  if (await checkReachable()) {
    // From here the splash only waits to be replaced; holding its motion still leaves the CPU
    // to the web application's page, which loads meanwhile.
    leaving = true;
    document.documentElement.classList.remove("motion");
    clearTimeout(autoTimer);
    window.location.href = RETRY_TARGET || WEB_APP_ORIGIN;
    return;
  }
  reportFailure();
  // The first failure offers the kept application; a later one opens it, once.
  if (CACHED && failures > 1 && !recall().opened) {
    remember({ opened: true });
    openCached();
    return;
  }
  showOffline();
}

// Fades a layer out, then takes it off the page so that its animations stop.
function hide(layer) {
  if (layer.classList.contains("offline-hidden")) return;
  layer.classList.add("offline-hidden");
  const settle = () => {
    if (layer.classList.contains("offline-hidden")) layer.classList.add("settled");
  };
  layer.addEventListener("transitionend", (event) => {
    if (event.target === layer) settle();
  });
  // transitionend does not come when the transition is cut short; settle in any case.
  setTimeout(settle, FADE_MS + 100);
}

async function retry() {
  // While loading, the style sheet makes the button ignore the pointer; the guard also covers a
  // press of Enter or Space on the focused button.
  if (retryButton.classList.contains("loading")) return;
  clearTimeout(autoTimer);
  retryButton.classList.add("loading");
  await new Promise((resolve) => setTimeout(resolve, RETRY_DELAY_MS));
  await attempt();
}

document.addEventListener("DOMContentLoaded", () => {
  parsedAt = performance.now();
  loadingScreen = document.getElementById("loading-screen");
  offlineScreen = document.getElementById("offline-screen");
  retryButton = document.getElementById("retry-btn");
  statusText = document.querySelector(".status-text");
  nextText = document.querySelector(".offline-next");
  openCachedButton = document.getElementById("open-cached-btn");
  autoStep = recall().step;
  describeCard();
  // A load that has just failed needs no second opinion before the card shows; the same card
  // returned to by Back or Forward does.
  if (RETRY_TARGET && !returnedTo()) {
    // The failure that brought this card counts as the first; the window hears of it too.
    reportFailure();
    showOffline();
  } else attempt();
  setTimeout(() => {
    if (!leaving) document.documentElement.classList.add("motion");
  }, MOTION_DELAY_MS);
  if (retryButton) retryButton.addEventListener("click", retry);
  if (openCachedButton) openCachedButton.addEventListener("click", openCached);
});

// Back from the web application may restore this page from the back-forward cache, where
// DOMContentLoaded does not fire again; check again as a fresh load would, with the splash (not
// the card it may have been left with) on screen until the check has answered.
window.addEventListener("pageshow", (event) => {
  if (!event.persisted) return;
  leaving = false;
  clearTimeout(autoTimer);
  autoStep = 0;
  showSplash();
  attempt();
});
