// Tells whether the shell's bridge reached this page, which helps when a build carries no page.
const message = document.getElementById("fallback-message");
if (message) {
  const bridge = typeof window.shell === "object" && window.shell !== null;
  message.dataset.bridge = bridge ? "present" : "absent";
}
