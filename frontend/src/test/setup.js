import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.parlix;
  vi.restoreAllMocks();
  vi.useRealTimers();
});
