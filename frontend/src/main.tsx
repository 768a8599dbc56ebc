import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router-dom";
import { ThemeProvider } from "styled-components";

import "./index.css";

import { App } from "./App";
import { GlobalStyle } from "./GlobalStyle";
import { theme } from "./theme";

const root = document.getElementById("root");
if (!root) throw new Error("the document has no #root element");

createRoot(root).render(
  <StrictMode>
    <ThemeProvider theme={theme}>
      <GlobalStyle />
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </ThemeProvider>
  </StrictMode>,
);
