import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ThemeProvider } from "styled-components";

import "./index.css";

import { App } from "./App";
import { GlobalStyle } from "./GlobalStyle";
import { ServerProvider } from "./server/ServerProvider";
import { theme } from "./theme";

const root = document.getElementById("root");
if (!root) throw new Error("the document has no #root element");

// The server controller sits outside the root component, so neither a route
// change nor locking resets it.
createRoot(root).render(
  <StrictMode>
    <ThemeProvider theme={theme}>
      <GlobalStyle />
      <ServerProvider>
        <App />
      </ServerProvider>
    </ThemeProvider>
  </StrictMode>,
);
