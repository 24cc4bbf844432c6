const status = document.getElementById("status"); status.textContent = window.tavix ? "bridge ready" : "Open this workspace in Tavix Studio for Windows.";
