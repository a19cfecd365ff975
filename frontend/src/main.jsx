import { render } from 'preact';
import App from './App.jsx';
import './style.css';

// The desktop shell injects window.parlix before this script runs. The
// development server (`npx vite`) has no shell, so it gets a stand-in.
if (import.meta.env.DEV && !window.parlix) {
  const { installDevBridge } = await import('./devBridge.js');
  installDevBridge();
}

render(<App />, document.getElementById('root'));
