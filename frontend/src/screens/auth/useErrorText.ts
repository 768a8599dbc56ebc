import { useEffect, useState } from "react";

// The form's error text, which starts as the screen's initial error and takes
// it again whenever that changes to something to say.
export function useErrorText(initialError: string) {
  const [error, setError] = useState(initialError);
  useEffect(() => {
    if (initialError !== "") setError(initialError);
  }, [initialError]);
  return [error, setError] as const;
}
