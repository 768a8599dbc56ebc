import { Navigate, Route, Routes } from "react-router-dom";

import { StartScreen } from "./screens/StartScreen";

export function App() {
  return (
    <Routes>
      <Route path="/auth" element={<StartScreen />} />
      <Route path="*" element={<Navigate to="/auth" replace />} />
    </Routes>
  );
}
